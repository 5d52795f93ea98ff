// Hostile input at the bridge of the real app: every row is refused (a console error in
// the page, or a line on standard error) or answered with an error text, nothing else
// happens, the app stays responsive and no secret reaches a log.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { makeHome, removeTree, sleep, startApp, waitFor } from './lib/app.mjs';

// A loopback site of another origin. Its page tries the bridge every way a frame can
// and reports what happened to /report.
async function startForeignSite() {
  const hits = [];
  const reports = [];
  const server = http.createServer((req, res) => {
    hits.push(req.url);
    if (req.url.startsWith('/report')) {
      reports.push(decodeURIComponent(req.url.slice('/report?'.length)));
      res.writeHead(204);
      return res.end();
    }
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(`<!doctype html><script>
      const tried = [];
      const m = JSON.stringify({cmd: 'save_category_setting', callback: 5, error: 6,
        categoryName: 'hostile-frame', downloadPath: '/tmp/hostile'});
      try { window.webkit.messageHandlers.corvane.postMessage(m); tried.push('handler posted'); }
      catch (e) { tried.push('no handler'); }
      try { parent.__CORVANE__.postMessage(JSON.parse(m)); tried.push('parent bridge used'); }
      catch (e) { tried.push('parent bridge refused'); }
      tried.push('own bridge ' + typeof window.__CORVANE__);
      fetch('/report?' + encodeURIComponent(tried.join(', ')));
    </script>`);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}`, hits, reports, close: () => new Promise((r) => server.close(r)) };
}

// A "default browser" that writes down what it is given (nothing, in these rows).
function installFakeBrowser(home) {
  const opened = path.join(home, 'opened.txt');
  const script = path.join(home, 'fake-browser.sh');
  fs.writeFileSync(script, `#!/bin/sh\necho "$1" >> '${opened}'\n`, { mode: 0o755 });
  fs.mkdirSync(path.join(home, '.local/share/applications'), { recursive: true });
  fs.writeFileSync(path.join(home, '.local/share/applications/fake-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Fake\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/file;\n`);
  fs.writeFileSync(path.join(home, '.config/mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\nx-scheme-handler/https=fake-browser.desktop\nx-scheme-handler/file=fake-browser.desktop\ntext/plain=fake-browser.desktop\n');
  return () => (fs.existsSync(opened) ? fs.readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []);
}

// Texts in the memory of a process and its children (the web process holds the entry
// point's source) that look like a keyed message's tail.
function keyCandidates(rootPid) {
  const pids = [rootPid];
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === rootPid) pids.push(Number(d));
    } catch { /* gone meanwhile */ }
  }
  const pattern = /"__invokeKey\\?":\\?"([0-9a-f]{64})\\?"/g;
  const found = new Set();
  for (const pid of pids) {
    let mem;
    try { mem = fs.openSync(`/proc/${pid}/mem`, 'r'); } catch { continue; }
    try {
      for (const line of fs.readFileSync(`/proc/${pid}/maps`, 'utf8').split('\n')) {
        const m = /^([0-9a-f]+)-([0-9a-f]+) rw-p \S+ \S+ (\d+)\s*(.*)$/.exec(line);
        if (!m || (m[3] !== '0' && m[4] !== '[heap]')) continue; // heap and anonymous mappings
        const from = parseInt(m[1], 16), to = parseInt(m[2], 16);
        if (to - from > 64 << 20) continue; // the JS engine's reservations, mostly never touched
        const step = 16 << 20, buf = Buffer.alloc(step + 256);
        for (let at = from; at < to; at += step) {
          let got = 0;
          try { got = fs.readSync(mem, buf, 0, Math.min(step + 256, to - at), at); } catch { break; }
          for (const hit of buf.toString('latin1', 0, got).matchAll(pattern)) found.add(hit[1]);
        }
      }
    } finally {
      fs.closeSync(mem);
    }
  }
  return [...found];
}

// The run's invoke key, read from the memory of the app's processes: the page has no way
// to it, yet some rows need a real key to show that an earlier run's key, or a leaked
// one, is refused. A candidate counts only once a message posted with it is answered.
async function readInvokeKey(app) {
  let key = null;
  await waitFor('the invoke key in the app\'s memory', async () => {
    for (const candidate of keyCandidates(app.pid())) {
      const raw = JSON.stringify({ cmd: 'get_category_settings', callback: 90001, error: 90002, __invokeKey: candidate });
      const got = await sendInPage(app, { raw, waitMs: 500 });
      if (got.answers.length) return (key = candidate);
    }
    return false;
  }, { timeoutMs: 20000, intervalMs: 500 });
  return key;
}

// Posts in the page and reports what came back within `waitMs`: answers to the ids in
// the message and what the framework said in the page's console.
async function sendInPage(app, { raw, keyed, waitMs = 1000 }) {
  return app.session.executeAsync(`
    const [raw, keyed, waitMs, done] = arguments;
    const out = { answers: [], console: [] };
    const origError = console.error, origWarn = console.warn;
    console.error = (...a) => out.console.push(a.map(String).join(' '));
    console.warn = (...a) => out.console.push(a.map(String).join(' '));
    for (const id of [90001, 90002]) window['_' + id] = (v) => out.answers.push([id, v]);
    try {
      if (raw !== null) window.webkit.messageHandlers.corvane.postMessage(raw);
      else window.__CORVANE__.postMessage(keyed);
    } catch (e) { out.console.push('threw ' + e); }
    setTimeout(() => {
      console.error = origError; console.warn = origWarn;
      delete window._90001; delete window._90002;
      done(out);
    }, waitMs);
  `, [raw ?? null, keyed ?? null, waitMs], { timeoutMs: waitMs + 30000 });
}

const INVALID = '[corvane] invalid invoke message: expected a JSON object with a string `cmd` and unsigned 32-bit `callback` and `error`';

describe('hostile input at the bridge', () => {
  let app, site, home, openedLinks, earlierKey, key, apiKey;
  const probe = (name) => ({ cmd: 'save_category_setting', categoryName: `hostile-${name}`, downloadPath: '/tmp/hostile' });

  before(async () => {
    // The key of an earlier run, read in a run of its own that then ends.
    const first = await startApp();
    try { earlierKey = await readInvokeKey(first); } finally { await first.stop(); }
    site = await startForeignSite();
    home = makeHome();
    openedLinks = installFakeBrowser(home);
    app = await startApp({ home });
    key = await readInvokeKey(app);
    apiKey = await app.session.execute('return window.__CORVANE__.settings.apiKey');
  });
  after(async () => {
    await app?.stop();
    await site?.close();
    if (home) removeTree(home);
  });

  // Nothing a refused row sent may have run: its category setting is not there.
  async function assertNothingSaved() {
    const r = await app.invoke('get_category_settings');
    assert.equal(r.ok, true, JSON.stringify(r.value));
    const hostile = r.value.filter((s) => JSON.stringify(s).includes('hostile-'));
    assert.deepEqual(hostile, []);
  }

  const messageRows = [
    { what: 'text that is not JSON', raw: 'not json {', outcome: 'console' },
    { what: 'JSON that is not an object', raw: '[1,2,3]', outcome: 'console' },
    { what: 'an empty message', raw: '', outcome: 'console' },
    { what: 'no cmd', keyed: { callback: 90001, error: 90002 }, outcome: 'console' },
    { what: 'no callback', keyed: { ...probe('nocallback'), error: 90002 }, outcome: 'console' },
    { what: 'no error', keyed: { ...probe('noerror'), callback: 90001 }, outcome: 'console' },
    { what: 'a callback that is not u32', keyed: { ...probe('negative'), callback: -1, error: 90002 }, outcome: 'console' },
    { what: 'cmd that is not a string', keyed: { cmd: 7, callback: 90001, error: 90002 }, outcome: 'console' },
    { what: 'no key', raw: () => JSON.stringify({ ...probe('nokey'), callback: 90001, error: 90002 }), outcome: /without the invoke key/ },
    { what: 'a key that is not a string', raw: () => JSON.stringify({ ...probe('numkey'), callback: 90001, error: 90002, __invokeKey: 12345 }), outcome: /without the invoke key/ },
    { what: 'a wrong key', raw: () => JSON.stringify({ ...probe('wrongkey'), callback: 90001, error: 90002, __invokeKey: 'f'.repeat(64) }), outcome: /wrong invoke key/ },
    { what: 'the key of an earlier run', raw: () => JSON.stringify({ ...probe('oldkey'), callback: 90001, error: 90002, __invokeKey: earlierKey }), outcome: /wrong invoke key/ },
    { what: 'an unknown command with the key', keyed: { cmd: 'rm_rf', callback: 90001, error: 90002 }, outcome: 'error', text: 'command rm_rf not found' },
    { what: 'another plugin', keyed: { cmd: 'plugin:fs|read', callback: 90001, error: 90002 }, outcome: 'error', text: 'plugin fs not found' },
  ];
  for (const row of messageRows) {
    test(`refused: ${row.what}`, async () => {
      const stderrBefore = app.output().length;
      const raw = typeof row.raw === 'function' ? row.raw() : row.raw;
      const got = await sendInPage(app, { raw, keyed: row.keyed });
      if (row.outcome === 'console') {
        assert.deepEqual(got.answers, []);
        assert.deepEqual(got.console, [INVALID]);
      } else if (row.outcome === 'error') {
        assert.deepEqual(got.answers, [[90002, row.text]]);
        assert.deepEqual(got.console, []);
      } else {
        assert.deepEqual(got, { answers: [], console: [] });
        await waitFor(`${row.outcome}`, () => row.outcome.test(app.output().slice(stderrBefore)));
      }
      await assertNothingSaved();
    });
  }

  // The two ways a script of the app's own page could watch the entry point at work: a
  // setter on Object.prototype and an Object.prototype.toJSON. Neither may see the key,
  // the page's own call must still be answered, and a message forged with whatever they
  // caught, from a same-origin about:blank frame, must not be.
  for (const trick of ['a setter for __invokeKey on Object.prototype', 'Object.prototype.toJSON']) {
    test(`the invoke key is not seen by ${trick}`, async (t) => {
      const stderrBefore = app.output().length;
      const got = await app.session.executeAsync(`
        const [useSetter, done] = arguments;
        const caught = [];
        const hook = (v) => { if (typeof v === 'string') caught.push(v); };
        if (useSetter) {
          Object.defineProperty(Object.prototype, '__invokeKey', { configurable: true, set: hook });
        } else {
          Object.defineProperty(Object.prototype, 'toJSON', { configurable: true, writable: true, value() {
            if (Object.prototype.hasOwnProperty.call(this, '__invokeKey')) hook(this.__invokeKey);
            return this;
          } });
        }
        const answers = [];
        for (const id of [90021, 90022, 90023, 90024]) window['_' + id] = (v) => answers.push(id);
        try {
          window.__CORVANE__.postMessage({ cmd: 'get_category_settings', callback: 90021, error: 90022 });
        } finally {
          delete Object.prototype.__invokeKey;
          delete Object.prototype.toJSON;
        }
        const frame = document.createElement('iframe');
        frame.src = 'about:blank';
        document.body.appendChild(frame);
        // The forgery runs in the frame's own script context; a frame without a handler
        // of its own reaches its parent's, as same-origin frames may.
        const forge = frame.contentWindow.eval(\`(keys) => {
          const handler = (window.webkit ?? parent.webkit).messageHandlers.corvane;
          for (const key of keys) {
            handler.postMessage(JSON.stringify({ cmd: 'save_category_setting', callback: 90023, error: 90024,
              categoryName: 'hostile-stolen-key', downloadPath: '/tmp/hostile', __invokeKey: key }));
          }
          return !!window.webkit;
        }\`);
        const frameHasHandler = forge(caught.length ? caught : [undefined]);
        setTimeout(() => {
          frame.remove();
          for (const id of [90021, 90022, 90023, 90024]) delete window['_' + id];
          done({ caught: caught.length, answers, frameHasHandler });
        }, 1500);
      `, [trick.startsWith('a setter')]);
      t.diagnostic(`the about:blank frame ${got.frameHasHandler ? 'has the message handler itself' : 'reached its parent\'s handler'}`);
      assert.equal(got.caught, 0, 'the page caught the key');
      assert.deepEqual(got.answers, [90021], 'only the page\'s own call is answered');
      await waitFor('the dropped forgery', () => /without the invoke key/.test(app.output().slice(stderrBefore)));
      await assertNothingSaved();
    });
  }

  test('refused: a page of another origin, navigated to or in a frame', async (t) => {
    const stderrBefore = app.output().length;
    await app.session.execute('location.href = arguments[0]', [`${site.url}/away`]);
    await sleep(1000);
    assert.equal(await app.session.execute('return location.href'), 'corvane://localhost/index.html');
    assert.ok(!site.hits.includes('/away'), `the site was asked for ${site.hits}`);

    const got = await app.session.executeAsync(`
      const [url, done] = arguments;
      const answers = [];
      window._5 = window._6 = (v) => answers.push(v);
      const frame = document.createElement('iframe');
      frame.src = url;
      document.body.appendChild(frame);
      setTimeout(() => { frame.remove(); delete window._5; delete window._6; done(answers); }, 2500);
    `, [`${site.url}/frame`]);
    assert.deepEqual(got, []);
    t.diagnostic(`site asked for: ${site.hits.join(' ') || 'nothing'}; frame said: ${site.reports.join(' | ') || 'nothing'}`);
    if (site.hits.includes('/frame')) {
      // The frame loaded: it has no bridge of its own and cannot use ours; what it
      // posted had no key.
      await waitFor('the frame report', () => site.reports.length > 0);
      assert.match(site.reports[0], /parent bridge refused/);
      assert.match(site.reports[0], /own bridge undefined/);
      if (/handler posted/.test(site.reports[0])) {
        await waitFor('the dropped message', () => /without the invoke key/.test(app.output().slice(stderrBefore)));
      }
    }
    await assertNothingSaved();
  });

  test('refused: window.open and links to javascript: and file: addresses', async () => {
    const env = { ...process.env, DISPLAY: app.display };
    const windows = () => execFileSync('xdotool', ['search', '--onlyvisible', '--name', '.'], { env }).toString().trim().split('\n').length;
    const before = windows();
    const opened = await app.session.execute(`
      window.__hostileRan = false;
      const results = [];
      for (const u of ['javascript:window.opener&&(window.opener.__hostileRan=true)', 'file:///etc/hostname', 'file:///']) {
        try { results.push(String(window.open(u) !== null)); } catch (e) { results.push('threw'); }
      }
      for (const [i, href, target] of [[1, 'javascript:window.__hostileRan=true', '_blank'], [2, 'file:///etc/hostname', '_blank'],
                                       [3, 'file:///etc/hostname', '_self'], [4, 'file:///', '_top']]) {
        const a = document.createElement('a');
        a.href = href; a.target = target; a.id = 'hostile-' + i; a.textContent = 'x';
        a.style = 'position:fixed;left:500px;top:' + (200 + 40 * i) + 'px;z-index:99999;background:#fff;padding:8px';
        document.body.appendChild(a);
      }
      return results;
    `);
    for (const i of [1, 2, 3, 4]) await app.session.click(await app.session.find(`#hostile-${i}`));
    await sleep(1500);
    assert.ok(opened.every((r) => r !== 'threw'), `window.open: ${opened}`);
    assert.equal(await app.session.execute('return location.href'), 'corvane://localhost/index.html');
    assert.equal(await app.session.execute('return window.__hostileRan'), false);
    assert.deepEqual(openedLinks(), []);
    assert.equal(windows(), before, 'no window was opened');
    await app.session.execute('document.querySelectorAll("a[id^=hostile-]").forEach((a) => a.remove())');
    assert.deepEqual(await app.invoke('x'), { ok: false, value: 'command x not found' });
  });

  test('answered: a 20 MB message, keyed and not', async (t) => {
    const big = await app.session.executeAsync(`
      const done = arguments[0];
      const pad = 'x'.repeat(20 * 1024 * 1024);
      const answers = [], said = [];
      const origError = console.error;
      console.error = (m) => said.push(String(m));
      window._90011 = (v) => answers.push(['ok', Array.isArray(v)]);
      window._90012 = (v) => answers.push(['error', v]);
      const t0 = performance.now();
      window.__CORVANE__.postMessage({ cmd: 'get_category_settings', callback: 90011, error: 90012, pad });
      window.webkit.messageHandlers.corvane.postMessage('{' + pad);
      const wait = () => answers.length && said.length ? finish() : setTimeout(wait, 20);
      const finish = () => { console.error = origError; done({ answers, said, ms: performance.now() - t0 }); };
      setTimeout(finish, 20000);
      wait();
    `, [], { timeoutMs: 60000 });
    // Extra keys are ignored by a command that takes none: the settings come back.
    t.diagnostic(`both 20 MB messages handled in ${Math.round(big.ms)} ms`);
    assert.deepEqual(big.answers, [['ok', true]]);
    assert.deepEqual(big.said, [INVALID]);
    const t0 = Date.now();
    assert.deepEqual(await app.invoke('x'), { ok: false, value: 'command x not found' });
    assert.ok(Date.now() - t0 < 5000, 'responsive after the 20 MB messages');
  });

  test('answered: 10,000 invocations in a burst, each exactly once', async (t) => {
    const burst = await app.session.executeAsync(`
      const done = arguments[0];
      const n = 10000, seen = new Uint8Array(n);
      let answered = 0, twice = 0, failed = 0;
      for (let i = 0; i < n; i++) {
        const ok = 200000 + 2 * i, err = ok + 1;
        const settle = (good) => () => { if (seen[i]++) twice++; else answered++; if (!good) failed++; };
        window['_' + ok] = settle(true);
        window['_' + err] = settle(false);
        // Half reach the database, half are refused by name on the main thread.
        window.__CORVANE__.postMessage({ cmd: i % 2 ? 'get_category_settings' : 'no_such_command', callback: ok, error: err });
      }
      const t0 = performance.now();
      const check = () => {
        if (answered === n || performance.now() - t0 > 90000) {
          setTimeout(() => done({ answered, twice, failed, ms: Math.round(performance.now() - t0) }), 500);
        } else setTimeout(check, 50);
      };
      check();
    `, [], { timeoutMs: 120000 });
    t.diagnostic(`10,000 answered in ${burst.ms} ms`);
    assert.equal(burst.answered, 10000, JSON.stringify(burst));
    assert.equal(burst.twice, 0);
    assert.equal(burst.failed, 5000, 'only the unknown names fail');
    const t0 = Date.now();
    const r = await app.invoke('get_local_mods');
    assert.equal(r.ok, true, JSON.stringify(r.value));
    assert.ok(Date.now() - t0 < 5000, 'responsive after the burst');
    await assertNothingSaved();
  });

  test('no secret in any log', async (t) => {
    t.diagnostic(`checked for the API key and ${[key, earlierKey].filter(Boolean).length} invoke keys`);
    const logs = app.output();
    assert.ok(apiKey && apiKey.length >= 16);
    assert.ok(!logs.includes(apiKey), 'the API key is in the output');
    for (const k of [key, earlierKey]) if (k) assert.ok(!logs.includes(k), 'an invoke key is in the output');
    assert.ok(!logs.includes('f'.repeat(64)), 'a forged key is in the output');
  });
});
