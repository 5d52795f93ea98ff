import { describe, expect, it } from 'vitest';
import { createModApi } from '../src/api/useModApi.js';
import { KEY, installBridge } from './fakeBridge.js';

describe('command client', () => {
  it('sends the defaults of getMods and searchMods, and no category when none is given', async () => {
    const bridge = installBridge();
    const api = createModApi(KEY);
    await api.getMods();
    await api.getMods(2, 5, 'Farming Simulator');
    await api.searchMods('truck');
    const [first, second] = bridge.sent('get_mods');
    expect(first).toMatchObject({ page: 1, limit: 20 });
    expect('category' in first).toBe(false);
    expect(second).toMatchObject({ page: 2, limit: 5, category: 'Farming Simulator' });
    expect(bridge.sent('search_mods')[0]).toMatchObject({ query: 'truck', page: 1, limit: 20 });
  });

  it('passes replies and error texts on unchanged', async () => {
    installBridge({ handlers: { get_categories: () => ({ x: [1] }), get_site_info: () => { throw 'HTTP 500'; } } });
    const api = createModApi(KEY);
    await expect(api.getCategories()).resolves.toEqual({ x: [1] });
    await expect(api.getSiteInfo()).rejects.toBe('HTTP 500');
  });

  it('refuses a download without a key and invokes nothing', async () => {
    const bridge = installBridge();
    await expect(createModApi('').downloadMod(1, { name: 'A' })).rejects.toBe('Not authenticated');
    expect(bridge.messages).toEqual([]);
  });

  it.each([
    [
      'a complete item',
      { name: 'N', title: 'T', description: 'D', author: 'A', category: 'C', category_color: '#123', category_icon: 'fas fa-x' },
      { modName: 'N', modDescription: 'D', modAuthor: 'A', modCategory: 'C', modCategoryColor: '#123', modCategoryIcon: 'fas fa-x' },
    ],
    ['an empty name with a title', { name: '', title: 'T' }, { modName: 'T' }],
    [
      'an item with nothing',
      { name: null, description: '', author: undefined },
      { modName: 'Unknown', modDescription: 'No description', modAuthor: 'Unknown', modCategory: 'Unknown', modCategoryColor: '#666', modCategoryIcon: 'fas fa-cube' },
    ],
  ])('fills the download arguments of %s', async (_name, item, expected) => {
    const bridge = installBridge();
    await expect(createModApi(KEY).downloadMod(7, item)).resolves.toBe('/tmp/mods/7.scs');
    expect(bridge.sent('download_mod')[0]).toMatchObject({ modId: 7, apiKey: KEY, ...expected });
  });

  it('writes the arguments to the console without the key', async () => {
    installBridge();
    await createModApi(KEY).downloadMod(7, { name: 'N' });
    const line = console.log.mock.calls.find((c) => c[0] === 'Sending download params:');
    expect(line[1]).toMatchObject({ modId: 7, modName: 'N' });
    expect(JSON.stringify(console.log.mock.calls)).not.toContain(KEY);
  });
});
