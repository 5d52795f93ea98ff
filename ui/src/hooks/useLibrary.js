import { useCallback, useEffect, useState } from 'react';
import { useModApi } from '../api/useModApi.js';
import { invokeDirect } from '../bridge/direct.js';
import { ModsStore } from '../stores/ModsStore.js';
import { keepUnchangedRows } from '../rows.js';

// The local library as My Mods and the download history show it.
export function useLibrary() {
  const { getLocalMods } = useModApi();
  const [localMods, setLocalMods] = useState([]);

  const loadLocalMods = useCallback(async () => {
    try {
      const reply = await getLocalMods();
      console.log('Local mods loaded:', reply);
      console.log('First mod details:', reply?.[0]);
      if (reply !== null && !Array.isArray(reply)) throw new TypeError('get_local_mods did not answer a list');
      // Rows that did not change keep their objects, so their cards and history rows are
      // not drawn again (a finished download adds one card to thousands).
      setLocalMods((prev) => keepUnchangedRows(prev, reply ?? []));
    } catch (e) {
      console.error('Failed to load local mods:', e);
    }
  }, [getLocalMods]);

  // A change of the library made elsewhere (an uninstall from Discover) lists it again.
  useEffect(
    () =>
      ModsStore.subscribe((s, prev) => {
        if (s.libraryVersion !== prev.libraryVersion) loadLocalMods();
      }),
    [loadLocalMods],
  );

  const deleteMod = useCallback(async (modId) => {
    console.log('Attempting to delete mod:', modId);
    try {
      await invokeDirect('delete_mod', { modId: parseInt(modId, 10) });
      console.log('Mod deleted successfully');
      setLocalMods((prev) => prev.filter((row) => row?.mod_id !== modId));
    } catch (e) {
      console.error('Failed to delete mod:', e);
    }
  }, []);

  return { localMods, loadLocalMods, deleteMod };
}
