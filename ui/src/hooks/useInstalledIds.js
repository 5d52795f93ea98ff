import { useCallback, useState } from 'react';
import { useModApi } from '../api/useModApi.js';
import { isRecord } from '../format.js';

// The catalogue ids of the mods in the library, read as numbers so that they compare equal
// to the ids of the catalogue's items.
export function useInstalledIds() {
  const { getLocalMods } = useModApi();
  const [installedIds, setInstalledIds] = useState(() => new Set());

  const loadInstalled = useCallback(async () => {
    try {
      const reply = await getLocalMods();
      const rows = reply ?? [];
      if (!Array.isArray(rows)) throw new TypeError('get_local_mods did not answer a list');
      const ids = new Set();
      for (const row of rows) {
        const id = isRecord(row) ? parseInt(row.mod_id, 10) : NaN;
        if (Number.isFinite(id)) ids.add(id);
      }
      setInstalledIds(ids);
    } catch (e) {
      console.error('Failed to load installed mods:', e);
    }
  }, [getLocalMods]);

  return { installedIds, setInstalledIds, loadInstalled };
}
