import { useMemo } from 'react';
import { downloadAddedRow } from '../api/downloadOutcomes.js';
import { isRecord } from '../format.js';
import { ProgressStore } from '../stores/ProgressStore.js';
import { useEventSubscriptions } from './useEventSubscriptions.js';

// The window's two download subscriptions, which last as long as the page: the percentages
// go into ProgressStore, and a completed download is dropped from it; `onComplete` runs
// after a download that added a library row (a failed one adds none).
export function useDownloadEvents(onComplete) {
  const subscriptions = useMemo(
    () => [
      [
        'download-progress',
        (event) => {
          const p = event?.payload;
          if (!isRecord(p) || typeof p.modId !== 'number') return;
          ProgressStore.getState().setProgress(p.modId, p.progress);
        },
      ],
      [
        'download-complete',
        (event) => {
          const p = event?.payload;
          if (!isRecord(p)) return;
          ProgressStore.getState().removeProgress(p.modId);
          downloadAddedRow(p.modId).then((added) => {
            if (added) onComplete();
          });
        },
      ],
    ],
    [onComplete],
  );
  // The window never unmounts; its end only matters under development double mounting.
  useEventSubscriptions(subscriptions);
}
