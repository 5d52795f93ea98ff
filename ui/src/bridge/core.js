import { host } from './host.js';

// A fresh identifier for a function on window: a random unsigned 32-bit number, not in use.
function drawId() {
  const buf = new Uint32Array(1);
  for (;;) {
    window.crypto.getRandomValues(buf);
    if (!Object.prototype.hasOwnProperty.call(window, `_${buf[0]}`)) return buf[0];
  }
}

function define(id, fn) {
  Object.defineProperty(window, `_${id}`, { value: fn, writable: false, configurable: true });
}

function remove(id) {
  delete window[`_${id}`];
}

// Registers `fn` under a new identifier on window. A one-shot function removes its own
// property before it runs; a lasting one stays until `forget` is called.
export function registerCallback(fn, once) {
  const id = drawId();
  define(
    id,
    once
      ? (value) => {
          remove(id);
          fn(value);
        }
      : fn,
  );
  return id;
}

export const forget = remove;

export function post(message) {
  const bridge = host();
  if (!bridge || typeof bridge.postMessage !== 'function') {
    throw new Error('The host bridge is not available');
  }
  bridge.postMessage(message);
}

// Invokes a backend command. The host answers by calling window["_" + callback] with the reply
// or window["_" + error] with the error text; the first answer removes both functions.
export function invoke(cmd, args = {}) {
  return new Promise((resolve, reject) => {
    let errorId;
    const callback = registerCallback((value) => {
      remove(errorId);
      resolve(value);
    }, true);
    errorId = registerCallback((text) => {
      remove(callback);
      reject(text);
    }, true);
    try {
      const message = { cmd, callback, error: errorId };
      for (const [key, value] of Object.entries(args)) if (!(key in message)) message[key] = value;
      post(message);
    } catch (e) {
      remove(callback);
      remove(errorId);
      reject(e);
    }
  });
}
