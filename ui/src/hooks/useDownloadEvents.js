import { useLayoutEffect } from 'react';
import { listen } from '../bridge/index.js';
import { downloadAddedRow } from '../api/downloadOutcomes.js';
import { isRecord } from '../format.js';
import { ProgressStore } from '../stores/ProgressStore.js';

// The window's two download subscriptions, which last as long as the page: the percentages
// go into ProgressStore, and a completed download is dropped from it; `onComplete` runs
// after a download that added a library row (a failed one adds none).
export function useDownloadEvents(onComplete) {
  useLayoutEffect(() => {
    let gone = false;
    const ends = [];
    const keep = (unlisten) => (gone ? unlisten().catch(() => {}) : ends.push(unlisten));
    (async () => {
      try {
        keep(
          await listen('download-progress', (event) => {
            const p = event?.payload;
            if (!isRecord(p) || typeof p.modId !== 'number') return;
            ProgressStore.getState().setProgress(p.modId, p.progress);
          }),
        );
        if (gone) return;
        keep(
          await listen('download-complete', (event) => {
            const p = event?.payload;
            if (!isRecord(p)) return;
            ProgressStore.getState().removeProgress(p.modId);
            downloadAddedRow(p.modId).then((added) => {
              if (added) onComplete();
            });
          }),
        );
      } catch {
        // Without the event script or a subscription the page goes on without it.
      }
    })();
    // The window never unmounts; this only matters under development double mounting.
    return () => {
      gone = true;
      ends.forEach((unlisten) => unlisten().catch(() => {}));
    };
  }, [onComplete]);
}
