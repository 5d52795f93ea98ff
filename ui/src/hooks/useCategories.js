import { useCallback, useState } from 'react';
import { useModApi } from '../api/useModApi.js';

// The category items of a `get_categories` reply; a null reply throws like an error.
export function categoryItems(reply) {
  const list = reply.categories;
  return Array.isArray(list) ? list : [];
}

// The window's own list of categories, for My Mods and Settings.
export function useCategories() {
  const { getCategories } = useModApi();
  const [categories, setCategories] = useState([]);

  const loadCategories = useCallback(async () => {
    try {
      setCategories(categoryItems(await getCategories()));
    } catch (e) {
      console.error('Failed to load categories:', e);
    }
  }, [getCategories]);

  return { categories, loadCategories };
}
