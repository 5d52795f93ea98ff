import { describe, expect, it, vi } from 'vitest';
import { readFileSync } from 'node:fs';
import { invoke, listen } from '../src/bridge/index.js';
import { installBridge } from './fakeBridge.js';
import { fontAwesomeIntegrity } from '../scripts/sri.mjs';

const ownFunctions = () => Object.getOwnPropertyNames(window).filter((n) => /^_\d+$/.test(n));

describe('invoke', () => {
  it('posts the command, both identifiers and the named arguments, leaving undefined ones out', async () => {
    const bridge = installBridge({ handlers: { get_mods: () => ['ok'] } });
    const reply = await invoke('get_mods', { page: 1, limit: 20, category: undefined });
    expect(reply).toEqual(['ok']);
    const [message] = bridge.messages;
    expect(Object.keys(message).sort()).toEqual(['__invokeKey', 'callback', 'cmd', 'error', 'limit', 'page']);
    expect(message.callback).not.toBe(message.error);
    for (const id of [message.callback, message.error]) {
      expect(Number.isInteger(id) && id >= 0 && id <= 0xffffffff).toBe(true);
    }
  });

  it('draws its identifiers from the cryptographic random source', async () => {
    installBridge();
    const draw = vi.spyOn(window.crypto, 'getRandomValues');
    await invoke('get_site_info');
    expect(draw).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['a success', { delete_mod: () => null }, 'resolves'],
    ['a failure', { delete_mod: () => { throw 'no such mod'; } }, 'rejects'],
  ])('removes both functions on %s', async (_name, handlers, outcome) => {
    const bridge = installBridge({ handlers });
    const before = ownFunctions();
    const call = invoke('delete_mod', { modId: 3 });
    const { callback, error } = bridge.messages[0];
    expect(ownFunctions()).toEqual(expect.arrayContaining([`_${callback}`, `_${error}`]));
    expect(Object.getOwnPropertyDescriptor(window, `_${callback}`)).toMatchObject({ writable: false, configurable: true });
    if (outcome === 'resolves') await expect(call).resolves.toBeNull();
    else await expect(call).rejects.toBe('no such mod');
    expect(ownFunctions()).toEqual(before);
  });

  it('leaves the promise pending and the functions in place when no answer comes', async () => {
    const bridge = installBridge({ handlers: { select_folder: () => new Promise(() => {}) } });
    let settled = false;
    invoke('select_folder').finally(() => (settled = true));
    await new Promise((r) => setTimeout(r, 10));
    expect(settled).toBe(false);
    expect(window[`_${bridge.messages[0].callback}`]).toBeTypeOf('function');
  });
});

describe('listen', () => {
  it('keeps its handler for every delivery and ends the subscription with its number', async () => {
    const bridge = installBridge();
    const seen = [];
    const unlisten = await listen('download-progress', (e) => seen.push(e.payload));
    const [message] = bridge.sent('plugin:event|listen');
    expect(message).toMatchObject({ event: 'download-progress', target: null });
    bridge.emit('download-progress', { modId: 1, progress: 5 });
    bridge.emit('download-progress', { modId: 1, progress: 9 });
    expect(seen).toEqual([{ modId: 1, progress: 5 }, { modId: 1, progress: 9 }]);

    await unlisten();
    expect(bridge.sent('plugin:event|unlisten')[0]).toMatchObject({ event: 'download-progress', eventId: 1 });
    expect(window[`_${message.handler}`]).toBeUndefined();
  });

  it('rejects and leaves no handler behind when the subscription is refused', async () => {
    installBridge();
    const before = ownFunctions();
    window.__CORVANE__.postMessage = (m) => Promise.resolve().then(() => window[`_${m.error}`]('refused'));
    await expect(listen('download-progress', () => {})).rejects.toBe('refused');
    expect(ownFunctions()).toEqual(before);
  });
});

describe('host page', () => {
  it('links the Font Awesome stylesheet with the integrity of the npm package file', () => {
    const html = readFileSync(`${process.cwd()}/index.html`, 'utf8');
    expect(html).toContain(`integrity="${fontAwesomeIntegrity()}" crossorigin="anonymous"`);
  });
});
