// How replies and events reach the real page: in the order they were queued, each
// invocation answered once, values as JSON.parse reads them ("__proto__" stays a key),
// text that is not JSON never passed on, and a library of 100,000 rows answered whole.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { makeHome, removeTree, startApp, waitFor } from './lib/app.mjs';
import { catalogueAvailable, startCatalogue } from './lib/catalogue.mjs';

// Invokes in the page and hands back only what `summary` (a function body over `v`)
// makes of the value, so that a large reply does not travel back through WebDriver.
function invokeSummary(app, cmd, args, summary, { timeoutMs = 120000 } = {}) {
  return app.session.executeAsync(`
    const [cmd, args, summary, done] = arguments;
    const sum = new Function('v', summary);
    const draw = () => crypto.getRandomValues(new Uint32Array(1))[0];
    const ok = draw(), err = draw();
    const settle = (result) => { delete window['_' + ok]; delete window['_' + err]; done(result); };
    Object.defineProperty(window, '_' + ok, { configurable: true, value: (v) => settle({ ok: true, value: sum(v) }) });
    Object.defineProperty(window, '_' + err, { configurable: true, value: (v) => settle({ ok: false, value: v }) });
    window.__CORVANE__.postMessage({ ...args, cmd, callback: ok, error: err });
  `, [cmd, args, summary], { timeoutMs });
}

// A library file of `rows` rows made with the sqlite3 tool, in the table the app uses;
// a few rows carry text that is hard to deliver.
function seedLibrary(home, rows) {
  fs.mkdirSync(path.join(home, 'tavorin'), { recursive: true });
  const sql = `
    CREATE TABLE mods (id INTEGER PRIMARY KEY, mod_id INTEGER UNIQUE NOT NULL, name TEXT,
      description TEXT, author TEXT, version TEXT, category TEXT, category_color TEXT,
      category_icon TEXT, file_path TEXT NOT NULL, enabled BOOLEAN DEFAULT 1,
      downloaded_at DATETIME DEFAULT CURRENT_TIMESTAMP);
    BEGIN;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${rows})
    INSERT INTO mods (mod_id, name, description, author, version, category, category_color,
                      category_icon, file_path, enabled, downloaded_at)
    SELECT i, 'Mod number ' || i,
           'A description of mod ' || i || ' that is about as long as the real ones are.',
           CASE WHEN i % 10 = 0 THEN 'Zoë' ELSE 'author' || (i % 97) END, '1.0',
           'American Truck Simulator', '#ff004c', 'fa-solid fa-truck',
           '/home/user/tavorin/mods/American Truck Simulator/mod_' || i || '.scs', i % 2,
           datetime(1700000000 + i, 'unixepoch')
    FROM n;
    UPDATE mods SET name = 'line' || char(8232) || 'para' || char(8233) || ' 😀 "q" \\' WHERE mod_id = 7;
    UPDATE mods SET name = CAST('a' || char(0) || 'b' AS TEXT) WHERE mod_id = 8;
    COMMIT;`;
  execFileSync('sqlite3', [path.join(home, 'tavorin', 'mods.db')], { input: sql });
}

describe('delivery to the real page', { skip: !catalogueAvailable() && 'stand-in catalogue not built' }, () => {
  let app, catalogue, home;
  const ROWS = 100000;

  before(async () => {
    catalogue = await startCatalogue();
    home = makeHome();
    seedLibrary(home, ROWS);
    app = await startApp({ home, env: catalogue.appEnv() });
    // The page itself lists the library at start; on a busy machine that and the
    // listing here take longer than WebDriver's default 30 s for a script.
    await app.session.setScriptTimeout(120000);
  });
  after(async () => {
    await app?.stop();
    await catalogue?.stop();
    if (home) removeTree(home);
  });

  test('progress events, the reply and the end of a download arrive in the order sent', async () => {
    await catalogue.reset();
    await catalogue.control({ path: '/api/download.php', file_size: 2 * 1024 * 1024, chunk_size: 65536, chunk_delay_ms: 1 });
    const apiKey = await app.session.execute('return window.__CORVANE__.settings.apiKey');
    const order = await app.session.executeAsync(`
      const [apiKey, done] = arguments;
      const log = [];
      let id = 0;
      // The answer is logged as it comes, not after a promise settles, which would put it
      // behind the events of the same delivery.
      const send = (m, tag) => new Promise((resolve) => {
        const ok = 700000 + ++id * 2, err = ok + 1;
        const answer = (outcome) => (v) => {
          delete window['_' + ok]; delete window['_' + err];
          if (tag) log.push(outcome === 'ok' ? [tag, outcome] : [tag, outcome, v]);
          resolve([outcome, v]);
        };
        window['_' + ok] = answer('ok');
        window['_' + err] = answer('error');
        window.__CORVANE__.postMessage({ ...m, callback: ok, error: err });
      });
      const listen = (event, handler) => {
        const h = 800000 + ++id;
        window['_' + h] = handler;
        return send({ cmd: 'plugin:event|listen', event, target: null, handler: h });
      };
      (async () => {
        await listen('download-progress', (e) => log.push(['progress', e.payload.progress]));
        await listen('download-complete', (e) => { log.push(['complete', e.payload.modId]); done(log); });
        await send({ cmd: 'download_mod', modId: 1, apiKey, modName: 'Desert Haulers',
          modDescription: 'Roads', modAuthor: 'marta_k', modCategory: 'American Truck Simulator',
          modCategoryColor: '#e67e22', modCategoryIcon: 'fas fa-truck' }, 'reply');
      })();
    `, [apiKey], { timeoutMs: 60000 });
    const kinds = order.map(([k]) => k);
    const progress = order.filter(([k]) => k === 'progress').map(([, p]) => p);
    assert.ok(progress.length >= 2, `${progress.length} progress events`);
    assert.deepEqual(kinds, [...progress.map(() => 'progress'), 'reply', 'complete']);
    assert.deepEqual(progress, [...progress].sort((a, b) => a - b));
    assert.equal(progress.at(-1), 100);
    assert.deepEqual(order.at(-2), ['reply', 'ok']);
  });

  test('two hundred invocations in flight are each answered exactly once', async () => {
    const counts = await app.session.executeAsync(`
      const done = arguments[0];
      const cmds = ['get_category_settings', 'no_such_command', 'plugin:other|x', 'get_site_info', 'toggle_mod_status'];
      const calls = {};
      let settled = 0;
      for (let i = 0; i < 200; i++) {
        const ok = 900000 + i * 2, err = ok + 1;
        calls[i] = 0;
        // Lasting functions: a second answer would be counted, not lost.
        window['_' + ok] = () => { calls[i]++; settled++; };
        window['_' + err] = () => { calls[i]++; settled++; };
        window.__CORVANE__.postMessage({ cmd: cmds[i % cmds.length], callback: ok, error: err, modId: 999999, enabled: true });
      }
      const wait = () => (settled >= 200 ? setTimeout(() => done(calls), 500) : setTimeout(wait, 20));
      wait();
    `, [], { timeoutMs: 60000 });
    assert.deepEqual(Object.values(counts), new Array(200).fill(1));
  });

  test('"__proto__" keys stay keys, and a body that is not JSON is never passed on', async () => {
    await catalogue.reset();
    await catalogue.control({
      path: '/api/v1/categories',
      body: '{"categories":[],"__proto__":{"polluted":true},"nested":[{"\\u005f_proto__":{"x":1}}]}',
    });
    const got = await invokeSummary(app, 'get_categories', {}, `
      return { own: Object.prototype.hasOwnProperty.call(v, '__proto__'),
               plainPrototype: Object.getPrototypeOf(v) === Object.prototype,
               value: v['__proto__'].polluted, polluted: ({}).polluted === undefined ? 'no' : 'yes',
               nested: Object.keys(v.nested[0]) };`);
    assert.deepEqual(got, { ok: true, value: { own: true, plainPrototype: true, value: true, polluted: 'no', nested: ['__proto__'] } });

    await catalogue.reset();
    await catalogue.control({ path: '/api/v1/categories', body: '{"categories": [1, 2], alert(1)' });
    const bad = await invokeSummary(app, 'get_categories', {}, 'return v;');
    assert.equal(bad.ok, false, JSON.stringify(bad));
    assert.equal(typeof bad.value, 'string');
  });

  test(`a library of ${ROWS} rows is answered whole, with the text that is hard to deliver intact`, async () => {
    const got = await invokeSummary(app, 'get_local_mods', {}, `
      const by = (id) => v.find((r) => r.mod_id === String(id));
      const newestFirst = v.every((r, i) => i === 0 || v[i - 1].downloaded_at >= r.downloaded_at);
      return { length: v.length, keys: Object.keys(v[0]).length, ids: new Set(v.map((r) => r.mod_id)).size,
               newestFirst, seven: by(7).name, eight: by(8).name, ten: by(10).author };`);
    assert.deepEqual(got, {
      ok: true,
      value: {
        length: ROWS, keys: 12, ids: ROWS, newestFirst: true,
        seven: 'line\u2028para\u2029 😀 "q" \\', eight: 'a\u0000b', ten: 'Zoë',
      },
    });
  });
});

// A million rows (about 420 MB of reply text): answered whole. Opt-in, as it needs a few
// GB of memory and half a minute; the memory it takes is a benchmark's to judge.
describe('a library of a million rows', { skip: !process.env.CORVANE_E2E_MILLION && 'set CORVANE_E2E_MILLION=1' }, () => {
  test('is answered whole', async () => {
    const home = makeHome();
    let app;
    try {
      seedLibrary(home, 1000000);
      app = await startApp({ home });
      await app.session.setScriptTimeout(600000);
      const got = await invokeSummary(app, 'get_local_mods', {}, 'return [v.length, v[0].mod_id, v.at(-1).mod_id];', { timeoutMs: 600000 });
      assert.deepEqual(got, { ok: true, value: [1000000, '1000000', '1'] });
    } finally {
      await app?.stop();
      removeTree(home);
    }
  });
});
