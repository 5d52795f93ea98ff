import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, screen, within } from '@testing-library/react';
import * as format from '../src/format.js';
import { ModsStore } from '../src/stores/ModsStore.js';
import { ProgressStore } from '../src/stores/ProgressStore.js';
import { afterPaint, renderApp, settle } from './helpers.jsx';
import { deferred, localRow, sampleMod } from './fakeBridge.js';

// Render counters: each card calls rating() once per render with its own mod's rating,
// each active row percent() with its own percentage, each history row localDate() with
// its own time stamp, each card of My Mods textOr() with its name and "Unknown Mod".
vi.mock('../src/format.js', async (importOriginal) => {
  const real = await importOriginal();
  return {
    ...real,
    rating: vi.fn(real.rating),
    percent: vi.fn(real.percent),
    localDate: vi.fn(real.localDate),
    textOr: vi.fn(real.textOr),
  };
});
const callsWith = (fn, value) => fn.mock.calls.filter(([v]) => v === value).length;

const card = (title) => screen.getByText(title).closest('.mod-card');

const libraryRenders = () =>
  format.textOr.mock.calls.filter(([, fallback]) => fallback === 'Unknown Mod').map(([name]) => name);

beforeEach(() => {
  format.textOr.mockClear();
  format.rating.mockClear();
  format.percent.mockClear();
  format.localDate.mockClear();
});

describe('a progress event', () => {
  it('on Discover re-renders the card of its mod only, and every event shows', async () => {
    const download = deferred();
    const { bridge } = await renderApp({
      handlers: {
        get_mods: () => [sampleMod(1, { rating: 4.1 }), sampleMod(2, { rating: 3.2 })],
        download_mod: () => download.promise,
      },
    });
    fireEvent.click(within(card('Mod number 1')).getByRole('button', { name: /Install/ }));
    await settle();
    format.rating.mockClear();

    for (const progress of [1, 2, 3, 57, 100]) {
      act(() => bridge.emit('download-progress', { modId: 1, progress }));
      expect(within(card('Mod number 1')).getByText(`${progress}%`)).toBeInTheDocument();
      expect(ProgressStore.getState().downloadProgress.get(1)).toBe(progress);
    }
    expect(callsWith(format.rating, 4.1)).toBe(5);
    expect(callsWith(format.rating, 3.2)).toBe(0);

    await act(async () => download.resolve('/tmp/mods/1.scs'));
    await settle();
  });

  it('on Downloads re-renders the row of its mod only, not the others or the history', async () => {
    const rows = [localRow(7, { downloaded_at: '2024-05-01 12:30:00' }), localRow(8, { downloaded_at: '2024-05-02 08:00:00' })];
    const { bridge } = await renderApp({ handlers: { get_local_mods: () => rows } });
    act(() => bridge.emit('download-progress', { modId: 1, progress: 10 }));
    act(() => bridge.emit('download-progress', { modId: 2, progress: 44 }));
    fireEvent.click(document.querySelectorAll('.sidebar-icon')[1]);
    await settle();
    expect(screen.getByText('Downloading... 44%')).toBeInTheDocument();
    format.percent.mockClear();
    format.localDate.mockClear();

    for (const progress of [11, 12, 13]) {
      act(() => bridge.emit('download-progress', { modId: 1, progress }));
      expect(screen.getByText(`Downloading... ${progress}%`)).toBeInTheDocument();
    }
    expect(callsWith(format.percent, 13)).toBe(1);
    expect(callsWith(format.percent, 44)).toBe(0);
    expect(format.localDate).not.toHaveBeenCalled();
    expect(document.querySelector('.status-bar').textContent).toContain('Downloads: 2 active');

    // A new mod joins the list; the rows already there keep their renders.
    act(() => bridge.emit('download-progress', { modId: 3, progress: 0 }));
    expect(screen.getByText('Mod 3')).toBeInTheDocument();
    expect(callsWith(format.percent, 44)).toBe(0);
    expect(document.querySelector('.status-bar').textContent).toContain('Downloads: 3 active');
  });
});

describe('a new listing of the library', () => {
  it('re-renders no card when no row changed, and only the changed and new ones otherwise', async () => {
    let rows = [localRow(1), localRow(2), localRow(3)];
    const { bridge } = await renderApp({ handlers: { get_local_mods: () => rows.map((row) => ({ ...row })) } });
    fireEvent.click(screen.getByRole('button', { name: 'My Mods' }));
    await afterPaint();
    const third = screen.getByText('Mod number 3').closest('.mod-card');
    const listings = bridge.sent('get_local_mods').length;
    format.textOr.mockClear();

    // The same rows in fresh objects, as every reply brings them.
    await act(async () => ModsStore.getState().libraryChanged());
    await settle();
    expect(bridge.sent('get_local_mods')).toHaveLength(listings + 1);
    expect(libraryRenders()).toEqual([]);

    // Away and back: the cards of the rows the library kept come back as they were.
    fireEvent.click(screen.getByRole('button', { name: 'Discover' }));
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'My Mods' }));
    await afterPaint();
    expect(libraryRenders()).toEqual([]);
    expect(screen.getByText('Mod number 3').closest('.mod-card')).toBe(third);

    // A finished download adds a row at the top; another row changes its state.
    rows = [localRow(4), localRow(1), localRow(2, { enabled: 'false' }), localRow(3)];
    const records = [];
    const grid = new MutationObserver((list) => records.push(...list));
    grid.observe(document.querySelector('.mod-grid'), { childList: true });
    await act(async () => ModsStore.getState().libraryChanged());
    await settle();
    const titles = (nodes) => [...nodes].map((n) => n.querySelector('.mod-title').textContent);
    records.push(...grid.takeRecords());
    grid.disconnect();
    expect(records.flatMap((r) => titles(r.addedNodes)).sort()).toEqual(['Mod number 2', 'Mod number 4']);
    expect(records.flatMap((r) => titles(r.removedNodes))).toEqual(['Mod number 2']);
    expect(libraryRenders().sort()).toEqual(['Mod number 2', 'Mod number 4']);
    expect([...document.querySelectorAll('.mod-grid .mod-title')].map((e) => e.textContent)).toEqual(
      ['Mod number 4', 'Mod number 1', 'Mod number 2', 'Mod number 3'],
    );
    expect(within(card('Mod number 2')).getByText('Status: Disabled')).toBeInTheDocument();
    expect(screen.getByText('Mod number 3').closest('.mod-card')).toBe(third);
  });
});
