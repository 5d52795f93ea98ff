// The event script: a separate module, loaded the first time the page subscribes.
import { forget, invoke, registerCallback } from './core.js';

// Subscribes `handler` to the event `event`; the host calls it with
// {event, id, payload} for every delivery. Resolves with the function that ends the
// subscription.
export async function listen(event, handler) {
  const handlerId = registerCallback(handler, false);
  let eventId;
  try {
    eventId = await invoke('plugin:event|listen', { event, target: null, handler: handlerId });
  } catch (e) {
    forget(handlerId);
    throw e;
  }
  return async () => {
    forget(handlerId);
    await invoke('plugin:event|unlisten', { event, eventId });
  };
}
