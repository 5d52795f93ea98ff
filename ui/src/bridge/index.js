export { invoke } from './core.js';

// Loads the event script on first use and subscribes through it.
export async function listen(event, handler) {
  const events = await import('./event.js');
  return events.listen(event, handler);
}
