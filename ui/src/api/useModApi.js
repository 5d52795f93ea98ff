import { useMemo } from 'react';
import { invoke } from '../bridge/index.js';
import { AuthStore } from '../stores/AuthStore.js';
import { noteDownload } from './downloadOutcomes.js';

const orElse = (value, fallback) =>
  value === undefined || value === null || value === '' ? fallback : value;

// The commands that carry no key are the same functions for the page's whole life, so a
// loader built on them keeps its identity when the key changes.
const keyless = {
  getSiteInfo: () => invoke('get_site_info'),
  getMods: (page = 1, limit = 20, category = undefined) => {
    const args = { page, limit };
    if (category !== undefined) args.category = category;
    return invoke('get_mods', args);
  },
  getCategories: () => invoke('get_categories'),
  searchMods: (query, page = 1, limit = 20) => invoke('search_mods', { query, page, limit }),
  getLocalMods: () => invoke('get_local_mods'),
  toggleModStatus: (modId, enabled) => invoke('toggle_mod_status', { modId, enabled }),
  deleteMod: (modId) => invoke('delete_mod', { modId }),
};

export function createModApi(apiKey) {
  return {
    ...keyless,
    downloadMod: async (modId, mod) => {
      if (!apiKey) throw 'Not authenticated';
      const item = mod ?? {};
      const params = {
        modId,
        apiKey,
        modName: orElse(item.name, orElse(item.title, 'Unknown')),
        modDescription: orElse(item.description, 'No description'),
        modAuthor: orElse(item.author, 'Unknown'),
        modCategory: orElse(item.category, 'Unknown'),
        modCategoryColor: orElse(item.category_color, '#666'),
        modCategoryIcon: orElse(item.category_icon, 'fas fa-cube'),
      };
      console.log('Mod data received:', mod);
      const { apiKey: _key, ...shown } = params;
      console.log('Sending download params:', shown);
      const reply = invoke('download_mod', params);
      noteDownload(modId, reply);
      return reply;
    },
  };
}

export function useModApi() {
  const apiKey = AuthStore((s) => s.apiKey);
  return useMemo(() => createModApi(apiKey), [apiKey]);
}
