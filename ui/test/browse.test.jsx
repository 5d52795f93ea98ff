import { describe, expect, it } from 'vitest';
import { act, fireEvent, screen, within } from '@testing-library/react';
import { consoleLines, renderApp, settle } from './helpers.jsx';
import { AuthStore } from '../src/stores/AuthStore.js';
import { deferred, localRow, refuse, sampleMod } from './fakeBridge.js';

const cards = () => [...document.querySelectorAll('.mod-grid .mod-card')];
const card = (title) => screen.getByRole('heading', { name: title }).closest('.mod-card');
const categoryButton = (name) => screen.getAllByRole('button').find((b) => b.classList.contains('category-btn') && b.textContent.startsWith(name));

describe('the list of mods', () => {
  it.each([
    ['an array', [sampleMod(1), sampleMod(2)], 2],
    ['a data field', { data: [sampleMod(1), sampleMod(2), sampleMod(3)] }, 3],
    ['a mods field', { mods: [sampleMod(1)] }, 1],
    ['none of them', { success: true }, 0],
    ['a data field that is not a list', { data: 'x', mods: [sampleMod(1)] }, 0],
  ])('is taken from %s', async (_name, reply, n) => {
    await renderApp({ handlers: { get_mods: () => reply } });
    expect(cards()).toHaveLength(n);
    expect(within(categoryButton('All Categories')).getByText(String(n))).toHaveClass('category-count');
  });

  it('keeps the last list and logs when the reply is null', async () => {
    let reply = { data: [sampleMod(1)] };
    const { bridge } = await renderApp({ handlers: { get_mods: () => reply } });
    reply = null;
    fireEvent.click(categoryButton('Farming Simulator'));
    await settle();
    expect(bridge.sent('get_mods').at(-1).category).toBe('Farming Simulator');
    expect(cards()).toHaveLength(1);
    expect(consoleLines(console.error)).toContain('Failed to load mods:');
    expect(screen.queryByText('Loading mods...')).toBeNull();
  });
});

describe('category row', () => {
  it('shows each category with its count and reloads for the one chosen, once', async () => {
    const { bridge } = await renderApp();
    const ats = categoryButton('American Truck Simulator');
    expect(within(ats).getByText('12')).toBeInTheDocument();
    expect(ats.querySelector('i')).toHaveClass('fas', 'fa-truck');
    expect(categoryButton('All Categories')).toHaveClass('active');
    const loads = bridge.sent('get_mods').length;
    fireEvent.click(ats);
    await settle();
    expect(ats).toHaveClass('active');
    expect(bridge.sent('get_mods')).toHaveLength(loads + 1);
    expect(bridge.sent('get_mods').at(-1)).toMatchObject({ page: 1, limit: 20, category: 'American Truck Simulator' });
    fireEvent.click(ats);
    await settle();
    expect(bridge.sent('get_mods')).toHaveLength(loads + 1);
  });

  it('shows the loading block while the mods load', async () => {
    const pending = deferred();
    await renderApp({ handlers: { get_mods: (args) => (args.category ? pending.promise : { data: [sampleMod(1)] }) } });
    fireEvent.click(categoryButton('Farming Simulator'));
    await settle();
    expect(screen.getByText('Loading mods...')).toBeInTheDocument();
    expect(document.querySelector('.fa-spinner.fa-spin')).not.toBeNull();
    await act(async () => pending.resolve({ data: [sampleMod(5)] }));
    await settle();
    expect(cards()).toHaveLength(1);
    expect(screen.getByText('Mod number 5')).toBeInTheDocument();
  });

  it('follows the latest selection when an earlier reply comes last', async () => {
    const slow = deferred();
    const handlers = {
      get_mods: (args) => {
        if (args.category === 'American Truck Simulator') return slow.promise;
        if (args.category === 'Farming Simulator') return { data: [sampleMod(30)] };
        return { data: [sampleMod(1)] };
      },
    };
    await renderApp({ handlers });
    fireEvent.click(categoryButton('American Truck Simulator'));
    await settle();
    fireEvent.click(categoryButton('Farming Simulator'));
    await settle();
    expect(screen.getByText('Mod number 30')).toBeInTheDocument();
    await act(async () => slow.resolve({ data: [sampleMod(20)] }));
    await settle();
    expect(screen.getByText('Mod number 30')).toBeInTheDocument();
    expect(screen.queryByText('Mod number 20')).toBeNull();
    expect(screen.queryByText('Loading mods...')).toBeNull();
  });
});

describe('cards', () => {
  it.each([
    ['a rating of 4', { rating: 4 }, ['4.0', '120', 'By Wren • v2.1']],
    ['nothing but a name', { rating: undefined, downloads: undefined, author: undefined, version: undefined }, ['0.0', '0', 'By Unknown • v1.0']],
    ['fields of other types', { rating: { stars: 5 }, downloads: [1], author: 7, version: null, description: { x: 1 } }, ['0.0', '0', 'By 7 • v1.0']],
  ])('show %s', async (_name, fields, texts) => {
    await renderApp({ handlers: { get_mods: () => [sampleMod(1, fields)] } });
    const stats = [...card('Mod number 1').querySelectorAll('.mod-stat')].map((s) => s.textContent);
    expect(stats).toEqual(texts.slice(0, 2));
    expect(within(card('Mod number 1')).getByText(texts[2])).toBeInTheDocument();
  });

  it('shows the picture from the catalogue address, or the cube without one', async () => {
    await renderApp({ handlers: { get_mods: () => [sampleMod(1), sampleMod(2, { main_image_url: undefined })] } });
    const picture = within(card('Mod number 1')).getByRole('img', { name: 'Mod number 1' });
    expect(picture).toHaveAttribute('src', 'https://cat.test/images/mod-1.png');
    expect(card('Mod number 1').querySelector('.fa-cube')).toHaveStyle({ display: 'none' });
    expect(card('Mod number 2').querySelector('img')).toBeNull();
    expect(card('Mod number 2').querySelector('.fa-cube')).toHaveStyle({ display: 'flex' });
    fireEvent.error(picture);
    expect(picture).toHaveStyle({ display: 'none' });
    expect(console.error).toHaveBeenCalledWith('Image failed to load:', '/images/mod-1.png');
  });

  it('skips list entries that are not mod items', async () => {
    await renderApp({ handlers: { get_mods: () => [null, 'x', sampleMod(1)] } });
    expect(cards()).toHaveLength(1);
  });
});

describe('installing', () => {
  const install = (title) => fireEvent.click(within(card(title)).getByRole('button', { name: /Install/ }));

  it('does nothing without a key', async () => {
    const { bridge } = await renderApp();
    act(() => AuthStore.setState({ apiKey: '' }));
    const before = bridge.messages.length;
    install('Mod number 1');
    await settle();
    expect(bridge.messages.length).toBe(before);
    expect(screen.queryByText('Downloading...')).toBeNull();
  });

  it('shows the cover with the moving percentage, then Uninstall, then Install again', async () => {
    const download = deferred();
    const { bridge } = await renderApp({ handlers: { download_mod: () => download.promise } });
    install('Mod number 2');
    await settle();
    const cover = within(card('Mod number 2'));
    expect(cover.getByText('Downloading...')).toBeInTheDocument();
    expect(cover.getByText('0%')).toBeInTheDocument();
    expect(bridge.sent('download_mod')[0]).toMatchObject({ modId: 2, modName: 'Mod number 2', modCategory: 'American Truck Simulator' });

    act(() => bridge.emit('download-progress', { modId: 2, progress: 37 }));
    expect(cover.getByText('37%')).toBeInTheDocument();
    act(() => bridge.emit('download-progress', { modId: 1, progress: 50 }));
    expect(within(card('Mod number 1')).queryByText('Downloading...')).toBeNull();
    act(() => bridge.emit('download-progress', { modId: 2, progress: 104 }));
    expect(cover.getByText('104%')).toBeInTheDocument();

    await act(async () => download.resolve('/tmp/mods/2.scs'));
    await settle();
    expect(cover.queryByText('Downloading...')).toBeNull();
    expect(cover.getByRole('button', { name: /Uninstall/ })).toBeInTheDocument();
    fireEvent.click(cover.getByRole('button', { name: /Uninstall/ }));
    await settle();
    expect(bridge.sent('delete_mod')).toEqual([expect.objectContaining({ modId: 2 })]);
    expect(cover.getByRole('button', { name: /Install/ })).toBeInTheDocument();
  });

  it('goes back to Install and logs when the download fails', async () => {
    await renderApp({ handlers: { download_mod: () => refuse('HTTP error: 404') } });
    install('Mod number 1');
    await settle();
    expect(within(card('Mod number 1')).getByRole('button', { name: /Install/ })).toBeInTheDocument();
    expect(within(card('Mod number 1')).queryByText('Downloading...')).toBeNull();
    expect(console.error).toHaveBeenCalledWith('Download failed:', 'HTTP error: 404');
  });

  it('Uninstall deletes the mod from the library, then offers Install', async () => {
    let library = [localRow(2)];
    const { bridge } = await renderApp({
      handlers: {
        get_local_mods: () => library,
        delete_mod: (args) => {
          library = library.filter((row) => row.mod_id !== String(args.modId));
          return null;
        },
      },
    });
    const listed = bridge.sent('get_local_mods').length;
    fireEvent.click(within(card('Mod number 2')).getByRole('button', { name: /Uninstall/ }));
    await settle();
    expect(bridge.sent('delete_mod')).toEqual([expect.objectContaining({ modId: 2 })]);
    expect(within(card('Mod number 2')).getByRole('button', { name: /Install/ })).toBeInTheDocument();
    // The library is listed again and no longer holds it.
    expect(bridge.sent('get_local_mods')).toHaveLength(listed + 1);
    fireEvent.click(screen.getByRole('button', { name: 'My Mods' }));
    await settle();
    expect(screen.getByText('No mods downloaded yet')).toBeInTheDocument();
  });

  it('keeps Uninstall and logs when the delete fails', async () => {
    const { bridge } = await renderApp({
      handlers: { get_local_mods: () => [localRow(2)], delete_mod: () => refuse('Database not initialized') },
    });
    fireEvent.click(within(card('Mod number 2')).getByRole('button', { name: /Uninstall/ }));
    await settle();
    expect(bridge.sent('delete_mod')).toHaveLength(1);
    expect(within(card('Mod number 2')).getByRole('button', { name: /Uninstall/ })).toBeInTheDocument();
    expect(console.error).toHaveBeenCalledWith('Failed to uninstall mod:', 'Database not initialized');
  });

  it('marks the mods of the library as installed, whatever their status', async () => {
    await renderApp({ handlers: { get_local_mods: () => [localRow(2, { enabled: 'false' }), { mod_id: 'junk' }, null] } });
    expect(within(card('Mod number 2')).getByRole('button', { name: /Uninstall/ })).toBeInTheDocument();
    expect(within(card('Mod number 1')).getByRole('button', { name: /Install/ })).toBeInTheDocument();
  });
});

describe('subscription of the view', () => {
  it('ends when the view unmounts', async () => {
    const { bridge } = await renderApp();
    expect(bridge.listeners.filter((l) => l.event === 'download-progress')).toHaveLength(2);
    fireEvent.click(screen.getByRole('button', { name: 'My Mods' }));
    await settle();
    expect(bridge.sent('plugin:event|unlisten')).toHaveLength(1);
    expect(bridge.listeners.filter((l) => l.event === 'download-progress')).toHaveLength(1);
  });
});

describe('header search', () => {
  it('searches with the text and returns to the category list when cleared', async () => {
    const { bridge } = await renderApp({
      handlers: {
        search_mods: () => [{ id: 44, title: 'Snow Chains', description: 'Grip', category: { id: 1, name: 'American Truck Simulator', color: '#f00', icon: 'fas fa-truck' } }],
      },
    });
    fireEvent.click(screen.getByRole('button', { name: 'My Mods' }));
    await settle();
    fireEvent.change(screen.getByPlaceholderText('Search for mods, modpacks...'), { target: { value: 'snow' } });
    await settle();
    expect(bridge.sent('search_mods').at(-1)).toMatchObject({ query: 'snow', page: 1, limit: 20 });
    expect(screen.getByRole('heading', { name: 'Discover Mods' })).toBeInTheDocument();
    expect(cards()).toHaveLength(1);
    expect(screen.getByRole('heading', { name: 'Snow Chains' })).toBeInTheDocument();

    fireEvent.click(within(card('Snow Chains')).getByRole('button', { name: /Install/ }));
    await settle();
    expect(bridge.sent('download_mod')[0]).toMatchObject({ modId: 44, modName: 'Snow Chains', modCategory: 'American Truck Simulator', modCategoryColor: '#f00' });

    const loads = bridge.sent('get_mods').length;
    fireEvent.change(screen.getByPlaceholderText('Search for mods, modpacks...'), { target: { value: '' } });
    await settle();
    expect(bridge.sent('get_mods')).toHaveLength(loads + 1);
    expect(cards()).toHaveLength(2);
  });
});
