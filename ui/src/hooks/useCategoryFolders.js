import { useCallback, useRef, useState } from 'react';
import { invokeDirect } from '../bridge/direct.js';
import { proposedFolder } from '../folders.js';
import { isRecord } from '../format.js';

// The download folder of each category: `categoryPaths` holds what the inputs show (the
// text being typed included); the saved folders are kept apart, as the backend has them.
export function useCategoryFolders() {
  const [categoryPaths, setCategoryPaths] = useState(() => new Map());
  const savedPaths = useRef(new Map());
  const pathsNow = useRef(categoryPaths);
  pathsNow.current = categoryPaths;

  const loadCategorySettings = useCallback(async () => {
    try {
      const rows = await invokeDirect('get_category_settings');
      if (!Array.isArray(rows)) throw new TypeError('get_category_settings did not answer a list');
      const paths = new Map();
      for (const row of rows) {
        if (isRecord(row) && typeof row.category_name === 'string' && typeof row.download_path === 'string') {
          paths.set(row.category_name, row.download_path);
        }
      }
      savedPaths.current = new Map(paths);
      setCategoryPaths(paths);
    } catch (e) {
      console.error('Failed to load category settings:', e);
    }
  }, []);

  const saveCategoryPath = useCallback(async (name, path) => {
    try {
      await invokeDirect('save_category_setting', { categoryName: name, downloadPath: path });
      savedPaths.current.set(name, path);
      setCategoryPaths((prev) => new Map(prev).set(name, path));
    } catch (e) {
      console.error('Failed to save category path:', e);
    }
  }, []);

  const typeCategoryPath = useCallback((name, path) => {
    setCategoryPaths((prev) => new Map(prev).set(name, path));
  }, []);

  const leaveCategoryPath = useCallback(
    (name, path) => {
      if (path !== '' && path !== savedPaths.current.get(name)) saveCategoryPath(name, path);
    },
    [saveCategoryPath],
  );

  const browseCategoryPath = useCallback(
    async (name) => {
      let folder;
      try {
        folder = await invokeDirect('select_folder');
      } catch (e) {
        console.error('Failed to select folder:', e);
        const current = pathsNow.current.get(name);
        const answer = window.prompt(`Enter download path for ${name}:`, current ? current : proposedFolder(name));
        if (typeof answer === 'string' && answer.trim() !== '') await saveCategoryPath(name, answer.trim());
        return;
      }
      if (typeof folder === 'string' && folder !== '') await saveCategoryPath(name, folder);
    },
    [saveCategoryPath],
  );

  return { categoryPaths, loadCategorySettings, typeCategoryPath, leaveCategoryPath, browseCategoryPath };
}
