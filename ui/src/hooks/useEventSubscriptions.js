import { useLayoutEffect } from 'react';
import { listen } from '../bridge/index.js';

// Subscribes to the events of `subscriptions`, a list of [event name, handler] pairs, one
// after the other in their order, for as long as the component stays mounted. It runs as a
// layout effect, so the first subscription leaves before the first paint. After unmounting, a
// delivery that still arrives reaches no handler, and every subscription made is ended, also
// one whose answer comes later. A subscription that fails leaves out the ones after it: the
// page goes on without them. `subscriptions` must keep its identity between renders, or each
// render subscribes again.
export function useEventSubscriptions(subscriptions) {
  useLayoutEffect(() => {
    let gone = false;
    const ends = [];
    const keep = (unlisten) => (gone ? unlisten().catch(() => {}) : ends.push(unlisten));
    (async () => {
      try {
        for (const [event, handler] of subscriptions) {
          if (gone) return;
          keep(
            await listen(event, (delivery) => {
              if (!gone) handler(delivery);
            }),
          );
        }
      } catch {
        // Without the event script or a subscription the page goes on without it.
      }
    })();
    return () => {
      gone = true;
      ends.forEach((unlisten) => unlisten().catch(() => {}));
    };
  }, [subscriptions]);
}
