import { act, render } from '@testing-library/react';
import { ModsStore } from '../src/stores/ModsStore.js';
import { AuthStore } from '../src/stores/AuthStore.js';
import { ProgressStore } from '../src/stores/ProgressStore.js';
import MainWindow from '../src/MainWindow.jsx';
import { KEY, installBridge } from './fakeBridge.js';

const initialMods = ModsStore.getState();

export function resetStores() {
  ModsStore.setState({ ...initialMods, mods: [], categories: [], localMods: [], selectedCategory: null, searchQuery: '', isLoading: false }, true);
  AuthStore.setState({ apiKey: KEY, isAuthenticated: true, user: null });
  ProgressStore.setState({ downloadProgress: new Map() });
}

// Lets every queued reply, import and state update run.
export async function settle(rounds = 5) {
  for (let i = 0; i < rounds; i++) {
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
    });
  }
}

// Lets an animation frame pass, then what the page set to run after that frame's paint
// (a visit of My Mods lists the library then).
export async function afterPaint() {
  await act(async () => {
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  });
  await settle();
}

export async function renderApp(options = {}) {
  resetStores();
  const bridge = installBridge(options);
  const view = render(<MainWindow />);
  await settle();
  return { bridge, ...view };
}

export const consoleLines = (spy) => spy.mock.calls.map((args) => args[0]);
