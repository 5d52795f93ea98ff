import { describe, expect, it, vi } from 'vitest';
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterPaint, renderApp, settle } from './helpers.jsx';
import { deferred, installBridge, localRow, refuse } from './fakeBridge.js';
import { proposedFolder } from '../src/folders.js';

const clickIcon = (cls) => fireEvent.click(document.querySelector(`.left-sidebar .${cls}`).parentElement);
const showLibrary = async () => {
  fireEvent.click(screen.getByRole('button', { name: 'My Mods' }));
  await afterPaint();
};
const libraryCard = (title) => screen.getByRole('heading', { name: title }).closest('.mod-card');
const categoryButton = (name) => screen.getAllByRole('button').find((b) => b.classList.contains('category-btn') && b.textContent.startsWith(name));

describe('My Mods', () => {
  it('lists the library with its texts and fallbacks', async () => {
    const rows = [localRow(1), localRow(2, { name: '', description: '', author: '', version: '', enabled: 'false' })];
    await renderApp({ handlers: { get_local_mods: () => rows } });
    await showLibrary();
    expect(screen.getByText('Found 2 installed mod(s)')).toBeInTheDocument();
    const first = within(libraryCard('Mod number 1'));
    expect(first.getByText('By Wren • v1.0')).toBeInTheDocument();
    expect(first.getByText('Status: Enabled')).toBeInTheDocument();
    const second = within(libraryCard('Unknown Mod'));
    expect(second.getByText('No description available')).toBeInTheDocument();
    expect(second.getByText('By Unknown • v1.0')).toBeInTheDocument();
    expect(second.getByText('Status: Disabled')).toBeInTheDocument();
  });

  it('gives each card its classes and styles, whatever the row holds', async () => {
    const rows = [localRow(1), localRow(2, { name: 7, description: { html: '<b>x</b>' }, author: null, enabled: 'yes' })];
    await renderApp({ handlers: { get_local_mods: () => rows } });
    await showLibrary();
    for (const title of ['Mod number 1', '7']) {
      const card = libraryCard(title);
      expect(card).toHaveStyle({ contentVisibility: 'auto' });
      expect(card.querySelector('.mod-card-image > i.fas.fa-cube')).not.toBeNull();
      const [by, status] = card.querySelectorAll('.mod-card-content > div');
      expect(by).toHaveStyle({ fontSize: '12px', color: 'rgb(153, 153, 153)', marginTop: '8px', marginBottom: '12px' });
      expect(status).toHaveStyle({ fontSize: '12px', color: 'rgb(153, 153, 153)', marginBottom: '12px' });
      const button = within(card).getByRole('button', { name: /Delete/ });
      expect(button).toHaveClass('download-btn');
      expect(button).toHaveStyle({ background: 'rgb(220, 53, 69)' });
      expect(button.firstChild).toHaveClass('fas', 'fa-trash');
      expect(button.textContent).toBe(' Delete');
    }
    // Values that are not texts show their fallbacks, never markup.
    const odd = within(libraryCard('7'));
    expect(odd.getByText('No description available')).toBeInTheDocument();
    expect(odd.getByText('By Unknown • v1.0')).toBeInTheDocument();
    expect(odd.getByText('Status: Disabled')).toBeInTheDocument();
    expect(document.querySelector('.mod-grid b')).toBeNull();
  });

  it('deletes from a click on the trash icon, and shows twice-listed rows twice', async () => {
    const { bridge } = await renderApp({ handlers: { get_local_mods: () => [localRow(3), localRow(3), localRow(4)] } });
    await showLibrary();
    // A second listing keeps one object for both equal rows; each still has its card.
    await showLibrary();
    expect(screen.getAllByRole('heading', { name: 'Mod number 3' })).toHaveLength(2);
    fireEvent.click(libraryCard('Mod number 4').querySelector('.fa-trash'));
    await settle();
    expect(bridge.sent('delete_mod')).toEqual([expect.objectContaining({ modId: 4 })]);
    expect(screen.queryByRole('heading', { name: 'Mod number 4' })).toBeNull();
  });

  it('deletes a row without reloading the library', async () => {
    const { bridge } = await renderApp({ handlers: { get_local_mods: () => [localRow(1), localRow(12)] } });
    await showLibrary();
    const loads = bridge.sent('get_local_mods').length;
    fireEvent.click(within(libraryCard('Mod number 12')).getByRole('button', { name: /Delete/ }));
    await settle();
    expect(bridge.sent('delete_mod')).toEqual([expect.objectContaining({ modId: 12 })]);
    expect(screen.queryByRole('heading', { name: 'Mod number 12' })).toBeNull();
    expect(screen.getByText('Found 1 installed mod(s)')).toBeInTheDocument();
    expect(bridge.sent('get_local_mods')).toHaveLength(loads);
    expect(console.log).toHaveBeenCalledWith('Mod deleted successfully');
  });

  it('keeps the row when the delete fails', async () => {
    await renderApp({ handlers: { get_local_mods: () => [localRow(1)], delete_mod: () => refuse('Database not initialized') } });
    await showLibrary();
    fireEvent.click(screen.getByRole('button', { name: /Delete/ }));
    await settle();
    expect(screen.getByRole('heading', { name: 'Mod number 1' })).toBeInTheDocument();
    expect(console.error).toHaveBeenCalledWith('Failed to delete mod:', 'Database not initialized');
  });

  it('filters the cards by the chosen category and counts each one', async () => {
    const rows = [localRow(1), localRow(2, { category: 'Farming Simulator' }), localRow(3)];
    await renderApp({ handlers: { get_local_mods: () => rows } });
    await showLibrary();
    expect(within(categoryButton('All Categories')).getByText('3')).toBeInTheDocument();
    expect(within(categoryButton('American Truck Simulator')).getByText('2')).toBeInTheDocument();
    fireEvent.click(categoryButton('Farming Simulator'));
    expect(categoryButton('Farming Simulator')).toHaveClass('active');
    expect(screen.getByText('Found 1 installed mod(s)')).toBeInTheDocument();
    expect(screen.getByRole('heading', { name: 'Mod number 2' })).toBeInTheDocument();
    expect(screen.queryByRole('heading', { name: 'Mod number 1' })).toBeNull();
    fireEvent.click(categoryButton('All Categories'));
    expect(screen.getByText('Found 3 installed mod(s)')).toBeInTheDocument();
  });

  it('shows every card of a large library in its order, the first ones at once, whatever the selection', async () => {
    const rows = Array.from({ length: 240 }, (_, i) => localRow(i + 1, { category: i % 2 ? 'Farming Simulator' : 'American Truck Simulator' }));
    await renderApp({ handlers: { get_local_mods: () => rows } });
    fireEvent.click(screen.getByRole('button', { name: 'My Mods' }));
    const titles = () => [...document.querySelectorAll('.mod-grid .mod-title')].map((e) => e.textContent);
    expect(titles().length).toBeGreaterThan(0);
    expect(titles()).toEqual(rows.slice(0, titles().length).map((r) => r.name));
    expect(screen.getByText('Found 240 installed mod(s)')).toBeInTheDocument();
    await waitFor(() => expect(titles()).toHaveLength(240), { timeout: 5000 });
    expect(titles()).toEqual(rows.map((r) => r.name));
    fireEvent.click(categoryButton('Farming Simulator'));
    await waitFor(() => expect(titles()).toEqual(rows.filter((r, i) => i % 2).map((r) => r.name)), { timeout: 5000 });
    fireEvent.click(categoryButton('All Categories'));
    await waitFor(() => expect(titles()).toEqual(rows.map((r) => r.name)), { timeout: 5000 });
  }, 20000);

  it('lets the rest of the cards wait while the visit lists the library', async () => {
    const rows = Array.from({ length: 240 }, (_, i) => localRow(i + 1));
    let visit = null;
    const { bridge } = await renderApp({ handlers: { get_local_mods: () => visit?.promise ?? rows } });
    visit = deferred();
    const listed = bridge.sent('get_local_mods').length;
    fireEvent.click(screen.getByRole('button', { name: 'My Mods' }));
    await afterPaint();
    expect(bridge.sent('get_local_mods')).toHaveLength(listed + 1);
    const shown = document.querySelectorAll('.mod-grid .mod-card').length;
    expect(shown).toBeGreaterThan(0);
    expect(shown).toBeLessThan(rows.length);
    for (let i = 0; i < 5; i++) await afterPaint();
    expect(document.querySelectorAll('.mod-grid .mod-card')).toHaveLength(shown);
    await act(async () => visit.resolve(rows));
    await waitFor(() => expect(document.querySelectorAll('.mod-grid .mod-card')).toHaveLength(rows.length), { timeout: 5000 });
  });

  it('reloads the empty library with Refresh Mods', async () => {
    let rows = [];
    const { bridge } = await renderApp({ handlers: { get_local_mods: () => rows } });
    await showLibrary();
    rows = [localRow(5)];
    const loads = bridge.sent('get_local_mods').length;
    fireEvent.click(screen.getByRole('button', { name: 'Refresh Mods' }));
    await settle();
    expect(bridge.sent('get_local_mods')).toHaveLength(loads + 1);
    expect(screen.getByText('Found 1 installed mod(s)')).toBeInTheDocument();
  });
});

describe('Download Progress', () => {
  it('lists active downloads in ascending id order with the bar held in its track', async () => {
    const { bridge } = await renderApp();
    clickIcon('fa-download');
    expect(screen.getByText('No active downloads')).toBeInTheDocument();
    expect(screen.getByText('No download history')).toBeInTheDocument();
    act(() => {
      bridge.emit('download-progress', { modId: 30, progress: 250 });
      bridge.emit('download-progress', { modId: 4, progress: 40 });
      bridge.emit('download-progress', { modId: 17, progress: -3 });
    });
    const titles = screen.getAllByText(/^Mod \d+$/).map((n) => n.textContent);
    expect(titles).toEqual(['Mod 4', 'Mod 17', 'Mod 30']);
    expect(screen.getByText('Downloading... 250%')).toBeInTheDocument();
    const widths = screen.getAllByTestId('progress-fill').map((n) => n.style.width);
    expect(widths).toEqual(['40%', '0%', '100%']);
  });

  it.each([
    ['a named, enabled row', localRow(1), 'Mod number 1', 'INSTALLED', new Date(2024, 4, 1).toLocaleDateString()],
    ['a nameless, disabled row', localRow(8, { name: '', enabled: 'false' }), 'Mod 8', 'DISABLED', new Date(2024, 4, 1).toLocaleDateString()],
    ['an empty time stamp', localRow(2, { downloaded_at: '' }), 'Mod number 2', 'INSTALLED', ''],
    ['an unreadable time stamp', localRow(3, { downloaded_at: 'yesterday' }), 'Mod number 3', 'INSTALLED', ''],
    ['an impossible date', localRow(4, { downloaded_at: '2024-02-31 10:00:00' }), 'Mod number 4', 'INSTALLED', ''],
  ])('shows history for %s', async (_name, row, title, status, date) => {
    await renderApp({ handlers: { get_local_mods: () => [row] } });
    clickIcon('fa-download');
    const entry = screen.getByText(title).parentElement.parentElement;
    expect(within(entry).getByText(status)).toBeInTheDocument();
    expect(within(entry).getByText(`Downloaded: ${date}`.trim())).toBeInTheDocument();
  });
});

describe('Settings', () => {
  const inputs = () => screen.getAllByPlaceholderText('Default download folder');

  async function showSettings(options) {
    const app = await renderApp(options);
    clickIcon('fa-cog');
    return app;
  }

  it('shows one row per category with its stored folder, and the fixed texts', async () => {
    await showSettings({
      handlers: {
        get_category_settings: () => [
          { category_name: 'Farming Simulator', download_path: '/old' },
          { category_name: 'Farming Simulator', download_path: '/srv/fs' },
          { category_name: 'Gone Category', download_path: '/x' },
        ],
      },
    });
    expect(inputs().map((i) => i.value)).toEqual(['', '/srv/fs']);
    expect(screen.getByText('URL: https://cat.test')).toBeInTheDocument();
    for (const t of ['App Version: 9.0.0', 'Client Author: fennlowe', 'Name: Corvane', 'Version: 3.0.0']) {
      expect(screen.getByText(t)).toBeInTheDocument();
    }
  });

  it('saves a typed folder on leaving the field, only when changed and not empty', async () => {
    const { bridge } = await showSettings({
      handlers: { get_category_settings: () => [{ category_name: 'Farming Simulator', download_path: '/srv/fs' }] },
    });
    const [ats, fs] = inputs();
    fireEvent.change(ats, { target: { value: '/games/ats' } });
    expect(bridge.sent('save_category_setting')).toHaveLength(0);
    fireEvent.blur(ats);
    await settle();
    fireEvent.blur(ats);
    await settle();
    fireEvent.blur(fs);
    fireEvent.change(fs, { target: { value: '' } });
    fireEvent.blur(fs);
    await settle();
    expect(bridge.sent('save_category_setting')).toEqual([
      expect.objectContaining({ categoryName: 'American Truck Simulator', downloadPath: '/games/ats' }),
    ]);
  });

  it('logs a failed save and saves again on the next leave', async () => {
    let fail = true;
    const { bridge } = await showSettings({
      handlers: { save_category_setting: () => (fail ? refuse('Database not initialized') : null) },
    });
    const [ats] = inputs();
    fireEvent.change(ats, { target: { value: '/games/ats' } });
    fireEvent.blur(ats);
    await settle();
    expect(console.error).toHaveBeenCalledWith('Failed to save category path:', 'Database not initialized');
    fail = false;
    fireEvent.blur(ats);
    await settle();
    expect(bridge.sent('save_category_setting')).toHaveLength(2);
  });

  it('saves the folder chosen with Browse, and nothing when the dialog is cancelled', async () => {
    let answer = null;
    const { bridge } = await showSettings({ handlers: { select_folder: () => answer } });
    const prompt = vi.spyOn(window, 'prompt');
    fireEvent.click(screen.getAllByRole('button', { name: 'Browse' })[1]);
    await settle();
    expect(bridge.sent('select_folder')).toHaveLength(1);
    expect(bridge.sent('save_category_setting')).toHaveLength(0);
    expect(prompt).not.toHaveBeenCalled();
    answer = '/mnt/farming';
    fireEvent.click(screen.getAllByRole('button', { name: 'Browse' })[1]);
    await settle();
    expect(bridge.sent('save_category_setting')).toEqual([
      expect.objectContaining({ categoryName: 'Farming Simulator', downloadPath: '/mnt/farming' }),
    ]);
    expect(inputs()[1].value).toBe('/mnt/farming');
  });

  it.each([
    ['a typed answer, trimmed', '  /data/ats  ', '/data/ats'],
    ['a blank answer', '   ', null],
    ['a cancelled prompt', null, null],
  ])('asks with the prompt when the dialog fails: %s', async (_name, reply, saved) => {
    const { bridge } = await showSettings({
      handlers: { select_folder: () => refuse('no dialog'), get_category_settings: () => [] },
      settings: { homeDir: '/home/player' },
    });
    const prompt = vi.spyOn(window, 'prompt').mockReturnValue(reply);
    fireEvent.click(screen.getAllByRole('button', { name: 'Browse' })[0]);
    await settle();
    expect(console.error).toHaveBeenCalledWith('Failed to select folder:', 'no dialog');
    expect(prompt).toHaveBeenCalledWith('Enter download path for American Truck Simulator:', '/home/player/Games/AmericanTruckSimulator');
    const saves = bridge.sent('save_category_setting');
    if (saved === null) expect(saves).toHaveLength(0);
    else expect(saves).toEqual([expect.objectContaining({ categoryName: 'American Truck Simulator', downloadPath: saved })]);
  });

  it('proposes the folder being typed when there is one', async () => {
    await showSettings({ handlers: { select_folder: () => refuse('no dialog') } });
    const prompt = vi.spyOn(window, 'prompt').mockReturnValue(null);
    fireEvent.change(inputs()[0], { target: { value: '/typed/here' } });
    fireEvent.click(screen.getAllByRole('button', { name: 'Browse' })[0]);
    await settle();
    expect(prompt).toHaveBeenCalledWith('Enter download path for American Truck Simulator:', '/typed/here');
  });
});

describe('proposed folder', () => {
  it.each([
    ['Linux with a home folder', 'X11; Linux x86_64', { homeDir: '/home/player/' }, '/home/player/Games/AmericanTruckSimulator'],
    ['Linux without one', 'X11; Linux x86_64', {}, '~/Games/AmericanTruckSimulator'],
    ['Windows', 'Windows NT 10.0; Win64; x64', {}, 'C:\\Games\\AmericanTruckSimulator'],
  ])('on %s', (_name, agent, settings, expected) => {
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(`Mozilla/5.0 (${agent})`);
    installBridge({ settings });
    expect(proposedFolder('American Truck\tSimulator ')).toBe(expected);
  });
});
