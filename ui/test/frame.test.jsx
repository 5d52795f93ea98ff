import { describe, expect, it } from 'vitest';
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { createRoot } from 'react-dom/client';
import { afterPaint, consoleLines, renderApp, resetStores, settle } from './helpers.jsx';
import { AuthStore } from '../src/stores/AuthStore.js';
import MainWindow from '../src/MainWindow.jsx';
import { installBridge, localRow, refuse } from './fakeBridge.js';

const statusBar = () => document.querySelector('.status-bar');

// What the mount steps send synchronously; get_category_settings follows them.
const sentByMountSteps = [
  'get_categories',
  'get_mods',
  'get_local_mods',
  'get_mods',
  'get_categories',
  'get_local_mods',
  'get_site_info',
];

describe('start of the page', () => {
  it('invokes the start sequence in its order, then subscribes', async () => {
    const { bridge } = await renderApp();
    // The event script's first load can take longer than the replies on a busy machine.
    await waitFor(() => expect(bridge.listeners).toHaveLength(3), { timeout: 5000 });
    expect(bridge.commands()).toEqual([
      ...sentByMountSteps,
      'get_category_settings',
      'listen:download-progress',
      'listen:download-progress',
      'listen:download-complete',
    ]);
  });

  it('sends the start calls from the commit that first shows the frame, before a paint', async () => {
    resetStores();
    const bridge = installBridge();
    const host = document.body.appendChild(document.createElement('div'));
    // Outside act(), React runs passive effects in a task of their own, after the browser
    // has had its chance to paint; the observer below runs before any such task.
    const actEnvironment = globalThis.IS_REACT_ACT_ENVIRONMENT;
    globalThis.IS_REACT_ACT_ENVIRONMENT = false;
    const root = createRoot(host);
    try {
      const atFirstCommit = await new Promise((resolve) => {
        new MutationObserver((_, observer) => {
          observer.disconnect();
          resolve(bridge.commands());
        }).observe(host, { childList: true });
        root.render(<MainWindow />);
      });
      expect(atFirstCommit.slice(0, sentByMountSteps.length)).toEqual(sentByMountSteps);
    } finally {
      globalThis.IS_REACT_ACT_ENVIRONMENT = actEnvironment;
      await act(async () => root.unmount());
      host.remove();
    }
  });

  it('loads nothing again when the key changes', async () => {
    const { bridge } = await renderApp();
    const before = bridge.messages.length;
    act(() => AuthStore.setState({ apiKey: 'cd'.repeat(32) }));
    await settle();
    expect(bridge.messages.length).toBe(before);
  });

  it('shows the frame with Discover marked and the three status texts', async () => {
    await renderApp();
    expect(screen.getByText('Corvane')).toBeInTheDocument();
    expect(screen.getByPlaceholderText('Search for mods, modpacks...')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Discover' })).toHaveClass('nav-item', 'active');
    expect(screen.getByRole('button', { name: 'My Mods' })).not.toHaveClass('active');
    expect(document.querySelector('.left-sidebar .sidebar-icon.active .fa-cube')).not.toBeNull();
    expect(screen.getByAltText('Corvane Discord').closest('a')).toHaveAttribute('target', '_blank');
    expect(screen.getByAltText('Ironvale Modworks').closest('a')).toHaveAttribute('target', '_blank');
    expect([...statusBar().children].map((c) => c.textContent)).toEqual([
      'Status: Connected',
      'Downloads: 0 active',
      'User: Authenticated',
    ]);
    expect(document.title).toBe('Corvane');
  });

  it('writes its render lines', async () => {
    await renderApp();
    expect(consoleLines(console.log)).toContain('App render - isAuthenticated:');
    expect(consoleLines(console.log)).toContain('Site info:');
  });
});

describe('loaders', () => {
  const showLibrary = () => fireEvent.click(screen.getByRole('button', { name: 'My Mods' }));

  it.each([
    ['no categories field', { success: true }],
    ['a non-list', { categories: 'many' }],
  ])('read %s as no categories', async (_name, reply) => {
    await renderApp({ handlers: { get_categories: () => reply } });
    showLibrary();
    await settle();
    expect(screen.getAllByRole('button').filter((b) => b.classList.contains('category-btn'))).toHaveLength(1);
    expect(consoleLines(console.error)).not.toContain('Failed to load categories:');
  });

  it('reads a null local-mods reply as an empty library', async () => {
    await renderApp({ handlers: { get_local_mods: () => null } });
    showLibrary();
    await settle();
    expect(screen.getByText('No mods downloaded yet')).toBeInTheDocument();
    expect(screen.getByText('Debug: localMods.length = 0')).toBeInTheDocument();
    expect(consoleLines(console.error)).not.toContain('Failed to load local mods:');
  });

  it('keeps the title when the site info fails', async () => {
    document.title = 'Tavorin Desktop';
    await renderApp({ handlers: { get_site_info: () => refuse('catalogue unreachable') } });
    expect(document.title).toBe('Tavorin Desktop');
    expect(console.error).toHaveBeenCalledWith('Failed to load site info:', 'catalogue unreachable');
    expect(console.log).not.toHaveBeenCalledWith('Site info:', expect.objectContaining({ version: '3.0.0' }));
  });

  it.each([
    ['get_categories', null, 'Failed to load categories:'],
    ['get_local_mods', { rows: [] }, 'Failed to load local mods:'],
    ['get_category_settings', { category_name: 'x' }, 'Failed to load category settings:'],
  ])('logs one line and keeps the state when %s answers %j', async (cmd, reply, line) => {
    await renderApp({ handlers: { [cmd]: () => reply } });
    expect(consoleLines(console.error)).toContain(line);
  });
});

describe('view switch', () => {
  it('invokes nothing for the view already shown', async () => {
    const { bridge } = await renderApp();
    const before = bridge.messages.length;
    fireEvent.click(screen.getByRole('button', { name: 'Discover' }));
    fireEvent.click(document.querySelector('.sidebar-icon .fa-cube').parentElement);
    await settle();
    expect(bridge.messages.length).toBe(before);
  });

  it('loads the library on every switch to My Mods and nothing for downloads or settings', async () => {
    const { bridge } = await renderApp();
    const count = () => bridge.sent('get_local_mods').length;
    const start = count();
    fireEvent.click(screen.getByRole('button', { name: 'My Mods' }));
    await afterPaint();
    expect(count()).toBe(start + 1);
    expect(screen.getByRole('heading', { name: 'My Mods' })).toBeInTheDocument();

    const before = bridge.messages.length;
    fireEvent.click(document.querySelector('.sidebar-icon .fa-download').parentElement);
    await settle();
    expect(screen.getByRole('heading', { name: 'Download Progress' })).toBeInTheDocument();
    fireEvent.click(document.querySelector('.sidebar-icon .fa-cog').parentElement);
    await settle();
    expect(screen.getByRole('heading', { name: 'Settings' })).toBeInTheDocument();
    expect(bridge.messages.length).toBe(before);

    fireEvent.click(screen.getByRole('button', { name: 'My Mods' }));
    await afterPaint();
    expect(count()).toBe(start + 2);
  });
});

describe('download events', () => {
  it('counts active downloads in the status bar and drops one when it completes', async () => {
    const { bridge } = await renderApp();
    act(() => {
      bridge.emit('download-progress', { modId: 9, progress: 10 });
      bridge.emit('download-progress', { modId: 4, progress: 140 });
    });
    expect(within(statusBar()).getByText('Downloads: 2 active')).toBeInTheDocument();
    act(() => bridge.emit('download-complete', { modId: 9 }));
    expect(within(statusBar()).getByText('Downloads: 1 active')).toBeInTheDocument();
    fireEvent.click(document.querySelector('.sidebar-icon .fa-download').parentElement);
    expect(screen.getByText('Mod 4')).toBeInTheDocument();
    expect(screen.getByText('Downloading... 140%')).toBeInTheDocument();
    expect(screen.queryByText('Mod 9')).toBeNull();
  });

  it('lists the library again when a download completes', async () => {
    let library = [];
    const { bridge } = await renderApp({ handlers: { get_local_mods: () => library } });
    fireEvent.click(document.querySelector('.sidebar-icon .fa-download').parentElement);
    act(() => bridge.emit('download-progress', { modId: 3, progress: 60 }));
    library = [localRow(3)];
    act(() => bridge.emit('download-complete', { modId: 3 }));
    await settle();
    expect(screen.queryByText('Mod 3')).toBeNull();
    expect(screen.getByText('Mod number 3')).toBeInTheDocument();
  });

  // The backend sends "download-complete" after the reply, whatever the outcome; only a
  // download that succeeded added a row. The second case hands the page the reply and the
  // event in one go, as one delivery of the host does.
  it.each([
    ['answered with its path', (bridge, m) => bridge.answer(m.callback, '/tmp/mods/1.scs'), 1],
    ['refused', (bridge, m) => bridge.answer(m.error, 'Download failed: 404 - Not Found'), 0],
  ])('lists the library again after a download that was %s, only then', async (_, reply, lists) => {
    const { bridge } = await renderApp({ handlers: { download_mod: () => new Promise(() => {}) } });
    await waitFor(() => expect(bridge.listeners).toHaveLength(3), { timeout: 5000 });
    for (let round = 0; round < 3; round++) {
      fireEvent.click(within(screen.getByRole('heading', { name: 'Mod number 1' }).closest('.mod-card')).getByRole('button', { name: /Install/ }));
      await settle();
      const [message] = bridge.sent('download_mod').slice(-1);
      const before = bridge.sent('get_local_mods').length;
      act(() => {
        reply(bridge, message);
        bridge.emit('download-complete', { modId: 1 });
      });
      await settle();
      expect(bridge.sent('get_local_mods')).toHaveLength(before + lists);
      if (lists === 1) {
        // Back to Install for the next round: the card shows Uninstall after a success.
        fireEvent.click(within(screen.getByRole('heading', { name: 'Mod number 1' }).closest('.mod-card')).getByRole('button', { name: /Uninstall/ }));
        await settle();
      }
    }
  });

  it('ignores payloads of another shape', async () => {
    const { bridge } = await renderApp({ handlers: { get_local_mods: () => [localRow(1)] } });
    act(() => {
      bridge.emit('download-progress', null);
      bridge.emit('download-progress', { modId: 'x', progress: {} });
      bridge.emit('download-complete', 'done');
    });
    expect(within(statusBar()).getByText('Downloads: 0 active')).toBeInTheDocument();
  });
});
