import { useCallback, useLayoutEffect, useState } from 'react';
import { createStore } from 'zustand';
import { listen } from '../bridge/index.js';
import { isRecord } from '../format.js';

// `cardProgress` of one mount of Discover, in a store of its own that each card subscribes
// to for its own mod, fed by the view's "download-progress" subscription.
export function useCardProgress() {
  const [progressStore] = useState(() => createStore(() => ({ cardProgress: new Map() })));
  const setCardProgress = useCallback(
    (change) => progressStore.setState((s) => ({ cardProgress: change(s.cardProgress) })),
    [progressStore],
  );

  useLayoutEffect(() => {
    let gone = false;
    let unlisten = null;
    listen('download-progress', (event) => {
      // A delivery that arrives after unmounting changes nothing.
      if (gone) return;
      const payload = event?.payload;
      console.log('Progress event received:', payload);
      if (!isRecord(payload)) return;
      setCardProgress((prev) => new Map(prev).set(payload.modId, payload.progress));
    })
      .then((end) => {
        if (gone) end().catch(() => {});
        else unlisten = end;
      })
      .catch(() => {});
    return () => {
      gone = true;
      if (unlisten) unlisten().catch(() => {});
    };
  }, [setCardProgress]);

  return { progressStore, setCardProgress };
}
