import { useCallback } from 'react';
import { useModApi } from '../api/useModApi.js';
import { isRecord } from '../format.js';
import { ModsStore } from '../stores/ModsStore.js';
import { categoryItems } from './useCategories.js';

// Numbers the loads of the mod list across mounts: only the latest one may set the list and
// end the loading state, so a slow reply for an earlier selection never replaces a later one.
let latestLoad = 0;

function modList(reply) {
  // A null reply fails like an error (reading a field of null throws).
  const list = Array.isArray(reply) ? reply : reply.data !== undefined ? reply.data : reply.mods;
  return Array.isArray(list) ? list : [];
}

// Search answers with catalogue records, which carry `title` and a category object; the
// cards and the download read `name` and the category's fields.
function searchList(reply) {
  if (!Array.isArray(reply)) throw new TypeError('search_mods did not answer a list');
  return reply.map((item) => {
    if (!isRecord(item)) return item;
    const category = isRecord(item.category) ? item.category : null;
    return {
      ...item,
      name: item.title,
      category: category ? category.name : item.category,
      category_color: category ? category.color : item.category_color,
      category_icon: category ? category.icon : item.category_icon,
    };
  });
}

// The loaders of Discover's catalogue state in ModsStore. Each reads the store when it runs,
// so a load always asks for the selection and search current at that moment.
export function useCatalogue() {
  const { getCategories, getMods, searchMods } = useModApi();

  const loadCategories = useCallback(async () => {
    console.log('Loading categories...');
    try {
      const reply = await getCategories();
      console.log('Categories loaded:', JSON.stringify(reply, null, 2));
      ModsStore.getState().setCategories(categoryItems(reply));
    } catch (e) {
      console.error('Failed to load categories:', e);
    }
  }, [getCategories]);

  const loadMods = useCallback(async () => {
    const ticket = ++latestLoad;
    const { selectedCategory: category, searchQuery: query, setMods, setLoading } = ModsStore.getState();
    const words = typeof query === 'string' ? query.trim() : '';
    setLoading(true);
    try {
      if (words !== '') {
        const reply = await searchMods(words, 1, 20);
        if (ticket === latestLoad) setMods(searchList(reply));
      } else {
        console.log('Loading mods with category:', category);
        const reply = await getMods(1, 20, category ? category : undefined);
        console.log('Mods loaded:', reply);
        const list = modList(reply);
        if (ticket === latestLoad) setMods(list);
      }
    } catch (e) {
      console.error(words !== '' ? 'Search failed:' : 'Failed to load mods:', e);
    } finally {
      if (ticket === latestLoad) setLoading(false);
    }
  }, [getMods, searchMods]);

  return { loadCategories, loadMods };
}
