import { useCallback, useMemo, useState } from 'react';
import { createStore } from 'zustand';
import { isRecord } from '../format.js';
import { useEventSubscriptions } from './useEventSubscriptions.js';

// `cardProgress` of one mount of Discover, in a store of its own that each card subscribes
// to for its own mod, fed by the view's "download-progress" subscription.
export function useCardProgress() {
  const [progressStore] = useState(() => createStore(() => ({ cardProgress: new Map() })));
  const setCardProgress = useCallback(
    (change) => progressStore.setState((s) => ({ cardProgress: change(s.cardProgress) })),
    [progressStore],
  );

  const subscriptions = useMemo(
    () => [
      [
        'download-progress',
        (event) => {
          const payload = event?.payload;
          console.log('Progress event received:', payload);
          if (!isRecord(payload)) return;
          setCardProgress((prev) => new Map(prev).set(payload.modId, payload.progress));
        },
      ],
    ],
    [setCardProgress],
  );
  useEventSubscriptions(subscriptions);

  return { progressStore, setCardProgress };
}
