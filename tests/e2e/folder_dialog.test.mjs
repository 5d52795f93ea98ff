// select_folder in the real app: the system's folder dialog, answered with xdotool the
// way a user would (type a path and Enter, or Escape), while the page keeps working.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { makeHome, sleep, startApp, waitFor } from './lib/app.mjs';

const TITLE = 'Select Download Folder';

describe('the folder picker', () => {
  let app, home;

  const xdotool = (...args) =>
    execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: app.display } }).toString().trim();

  // Windows showing the dialog, by title.
  const dialogs = () => {
    try {
      return xdotool('search', '--onlyvisible', '--name', `^${TITLE}$`).split('\n').filter(Boolean);
    } catch {
      return [];  // xdotool exits 1 when nothing matches
    }
  };

  const waitForDialogs = (n) =>
    waitFor(`${n} folder dialog(s)`, () => dialogs().length === n, { timeoutMs: 15000 });

  // Real key events (XTEST) to the focused dialog; there is no window manager on the
  // test display, so focus is set directly.
  const focus = async (win) => {
    xdotool('windowfocus', '--sync', win);
    await sleep(300);
  };
  // A typed "/" opens the dialog's location entry (holding "/"); keys typed before the
  // entry is shown are lost, so wait for it before typing the rest of the path.
  const typeInto = async (win, absolutePath) => {
    await focus(win);
    xdotool('type', '/');
    await sleep(700);
    xdotool('type', '--delay', '20', absolutePath.slice(1));
  };
  const press = async (win, key) => {
    await focus(win);
    xdotool('key', key);
  };

  before(async () => {
    home = makeHome();
    app = await startApp({ home });
  });
  after(async () => {
    await app?.stop();
    if (home) fs.rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  });

  test('a typed folder and Enter answer with its path', async () => {
    const chosen = path.join(home, 'games', 'ets2 mods');
    fs.mkdirSync(chosen, { recursive: true });
    const reply = app.invoke('select_folder', {});
    await waitForDialogs(1);
    const [win] = dialogs();
    await typeInto(win, `${chosen}/`);
    await sleep(500);
    await press(win, 'Return');
    assert.deepEqual(await reply, { ok: true, value: chosen });
    await waitForDialogs(0);
  });

  test('Escape answers with null, not an error', async () => {
    const reply = app.invoke('select_folder', {});
    await waitForDialogs(1);
    const [win] = dialogs();
    await press(win, 'Escape');
    assert.deepEqual(await reply, { ok: true, value: null });
    await waitForDialogs(0);
  });

  test('the page stays usable and two calls give two dialogs', async () => {
    const first = app.invoke('select_folder', {});
    await waitForDialogs(1);
    // Other commands are answered while the dialog is open.
    const mods = await app.invoke('get_local_mods', {});
    assert.equal(mods.ok, true);
    assert.deepEqual(mods.value, []);
    assert.equal(await app.session.execute('return 6 * 7'), 42);

    const second = app.invoke('select_folder', {});
    await waitForDialogs(2);
    const [a, b] = dialogs();
    const other = path.join(home, 'other');
    fs.mkdirSync(other);
    await typeInto(b, `${other}/`);
    await sleep(500);
    await press(b, 'Return');
    await waitForDialogs(1);
    await press(a, 'Escape');
    const answers = [await first, await second].map((r) => r.value).sort();
    assert.deepEqual(answers, [other, null].sort());
  });
});
