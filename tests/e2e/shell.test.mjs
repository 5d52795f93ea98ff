// The shell of the real app: its window, its page, the bridge's checks, navigation,
// events, exit and the persistent profile.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { makeHome, removeTree, sleep, startApp, waitFor } from './lib/app.mjs';
import { catalogueAvailable, startCatalogue } from './lib/catalogue.mjs';

// A loopback web site of another origin; it records every request it gets.
async function startForeignSite() {
  const hits = [];
  const server = http.createServer((req, res) => {
    hits.push(req.url);
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(`<!doctype html><script>
      window.webkit?.messageHandlers?.corvane?.postMessage(JSON.stringify({cmd: 'get_local_mods', callback: 1, error: 2}));
    </script><p>foreign</p>`);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}`, hits, close: () => new Promise((r) => server.close(r)) };
}

// A "default browser" that only writes down the addresses it is given.
function installFakeBrowser(home) {
  const opened = path.join(home, 'opened.txt');
  const script = path.join(home, 'fake-browser.sh');
  fs.writeFileSync(script, `#!/bin/sh\necho "$1" >> '${opened}'\n`, { mode: 0o755 });
  const apps = path.join(home, '.local/share/applications');
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(path.join(apps, 'fake-browser.desktop'), `[Desktop Entry]
Type=Application
Name=Fake browser
Exec=${script} %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;
`);
  fs.writeFileSync(path.join(home, '.config/mimeapps.list'), `[Default Applications]
x-scheme-handler/http=fake-browser.desktop
x-scheme-handler/https=fake-browser.desktop
`);
  return () => (fs.existsSync(opened) ? fs.readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []);
}

describe('the window and its bridge', () => {
  let app, site, home, openedLinks;

  before(async () => {
    site = await startForeignSite();
    home = makeHome();
    openedLinks = installFakeBrowser(home);
    app = await startApp({ home });
  });
  after(async () => {
    await app?.stop();
    await site?.close();
    if (home) removeTree(home);
  });

  test('the window is titled "Corvane" and 1200 by 800', async () => {
    const env = { ...process.env, DISPLAY: app.display };
    const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Corvane$'], { env }).toString().trim().split('\n');
    assert.equal(ids.length, 1);
    const geometry = execFileSync('xdotool', ['getwindowgeometry', '--shell', ids[0]], { env }).toString();
    assert.match(geometry, /WIDTH=1200\n/);
    assert.match(geometry, /HEIGHT=800\n/);
    // The window's icon is the first, 16 by 11 image of the application icon.
    const icon = execFileSync('xprop', ['-id', ids[0], '_NET_WM_ICON'], { env }).toString();
    assert.match(icon, /Icon \(16 x 11\)/);
    assert.deepEqual(await app.session.execute('return [innerWidth, innerHeight]'), [1200, 800]);
    await app.screenshot('shell-window');
  });

  test('the page comes from the embedded assets', async () => {
    const page = await app.session.execute(`
      const own = [...document.querySelectorAll('script[src], link[rel=stylesheet][href]')]
        .map((e) => e.getAttribute('src') ?? e.getAttribute('href')).filter((u) => u.startsWith('/'));
      return { url: location.href, secure: isSecureContext, own };
    `);
    assert.equal(page.url, 'corvane://localhost/index.html');
    assert.equal(page.secure, true);
    assert.ok(page.own.length >= 2, `own scripts and stylesheets: ${page.own}`);
    const fetched = await app.session.executeAsync(`
      const [paths, done] = arguments;
      Promise.all(paths.map((p) => fetch(p).then((r) => r.ok ? r.text().then((t) => t.length) : -r.status)))
        .then(done, (e) => done(String(e)));
    `, [[...page.own, '/index.html', '/icon.ico']]);
    for (const size of fetched) assert.ok(size > 0, `sizes: ${fetched}`);
    // The module script ran: the page rendered into its root element.
    await waitFor('the page to render', () => app.session.execute(
      'return document.getElementById("root")?.childElementCount > 0'));
  });

  test('an invocation round-trips', async () => {
    assert.deepEqual(await app.invoke('x'), { ok: false, value: 'command x not found' });
    const bad = await app.invoke('get_mods', { page: -1, limit: 20 });
    assert.equal(bad.ok, false);
    assert.match(bad.value, /`page`/);
  });

  test('a message with a wrong or no key is dropped with a line on standard error', async () => {
    const forged = 'f'.repeat(64);
    const outcome = await app.session.executeAsync(`
      const [forged, done] = arguments;
      window._91001 = window._91002 = window._91003 = window._91004 = () => done('answered');
      const post = (m) => window.webkit.messageHandlers.corvane.postMessage(JSON.stringify(m));
      post({ cmd: 'x', callback: 91001, error: 91002, __invokeKey: forged });
      post({ cmd: 'x', callback: 91003, error: 91004 });
      setTimeout(() => done('silent'), 1500);
    `, [forged]);
    assert.equal(outcome, 'silent');
    await app.waitForOutput(/wrong invoke key/);
    await app.waitForOutput(/without the invoke key/);
    assert.ok(!app.output().includes(forged));
  });

  test('the view does not leave the app origin', async () => {
    await app.session.execute('location.href = arguments[0]', [`${site.url}/away`]);
    await sleep(1500);
    assert.equal(await app.session.execute('return location.href'), 'corvane://localhost/index.html');
    assert.deepEqual(site.hits, []);
    assert.deepEqual(await app.invoke('x'), { ok: false, value: 'command x not found' });
  });

  test('a frame of another origin gets no bridge and cannot invoke', async () => {
    const before = (app.output().match(/without the invoke key/g) ?? []).length;
    const inner = await app.session.executeAsync(`
      const [url, done] = arguments;
      const frame = document.createElement('iframe');
      frame.src = url;
      document.body.appendChild(frame);
      setTimeout(() => {
        let seen = 'no document';
        try { seen = frame.contentWindow.location.href; } catch (e) { seen = 'cross-origin'; }
        frame.remove();
        done(seen);
      }, 1500);
    `, [`${site.url}/frame`]);
    // Either the frame never loads, or it loads without the bridge and its message,
    // which has no key, is dropped.
    if (site.hits.length === 0) {
      assert.notEqual(inner, 'cross-origin');
    } else {
      await waitFor('the dropped message', () => (app.output().match(/without the invoke key/g) ?? []).length > before);
    }
  });

  test('links that open a new window go to the default browser, http(s) only', async () => {
    await app.session.execute(`
      for (const [id, href] of [['e2e-http', 'https://example.invalid/page'], ['e2e-js', 'javascript:void 0'],
                                ['e2e-file', 'file:///etc/hostname']]) {
        const a = document.createElement('a');
        a.id = id; a.href = href; a.target = '_blank'; a.textContent = id;
        a.style = 'position:fixed;left:600px;top:' + (300 + 40 * document.querySelectorAll('a[id^=e2e]').length) + 'px;z-index:99999;background:#fff;padding:8px';
        document.body.appendChild(a);
      }
    `);
    for (const id of ['e2e-js', 'e2e-file', 'e2e-http']) await app.session.click(await app.session.find(`#${id}`));
    await waitFor('the browser to be called', () => openedLinks().length > 0);
    await sleep(500);
    assert.deepEqual(openedLinks(), ['https://example.invalid/page']);
    assert.equal(await app.session.execute('return location.href'), 'corvane://localhost/index.html');
    await app.session.execute('document.querySelectorAll("a[id^=e2e]").forEach((a) => a.remove())');
  });
});

describe('with the stand-in catalogue', { skip: !catalogueAvailable() && 'the catalogue is not built' }, () => {
  let app, catalogue;
  before(async () => {
    catalogue = await startCatalogue();
    app = await startApp({ env: catalogue.appEnv() });
  });
  after(async () => {
    await app?.stop();
    await catalogue?.stop();
  });

  test('download progress reaches a listener, in order', async (t) => {
    const sub = await app.listen('download-progress');
    const mods = await app.invoke('get_mods', { page: 1, limit: 20 });
    assert.equal(mods.ok, true, `get_mods: ${JSON.stringify(mods.value)}`);
    const mod = mods.value.data[0];
    const apiKey = await app.session.execute('return window.__CORVANE__.settings.apiKey');
    const result = await app.invoke('download_mod', {
      modId: mod.id, apiKey, modName: mod.name, modDescription: mod.description, modAuthor: mod.author,
      modCategory: mod.category, modCategoryColor: mod.category_color, modCategoryIcon: mod.category_icon,
    }, { timeoutMs: 60000 });
    assert.equal(result.ok, true, `download_mod: ${result.value}`);
    const events = await waitFor('the last event', async () => {
      const got = await app.events('download-progress');
      return got.length > 0 && got.at(-1).payload.progress >= 100 && got;
    });
    let last = -1;
    for (const e of events) {
      assert.equal(e.event, 'download-progress');
      assert.equal(e.id, sub);
      assert.equal(e.payload.modId, mod.id);
      assert.ok(e.payload.progress >= last, 'progress never goes back');
      last = e.payload.progress;
    }
  });

  test("the page loads the catalogue's pictures over its HTTPS", async () => {
    const outcome = await app.session.executeAsync(`
      const done = arguments[0];
      const img = new Image();
      img.onload = () => done('loaded ' + img.naturalWidth);
      img.onerror = () => done('failed');
      img.src = window.__CORVANE__.settings.catalogueUrl + '/images/mod-1.png';
    `);
    assert.match(outcome, /^loaded [1-9]/);
  });
});

describe('exit and profile', () => {
  test('closing the window ends the process with status 0; local storage survives a restart', async () => {
    const home = makeHome();
    try {
      let app = await startApp({ home });
      try {
        await app.session.execute("localStorage.setItem('e2e-kept', 'yes')");
        assert.ok(fs.existsSync(path.join(home, '.local/share/com.tavorin.desktop')));
        assert.equal(await app.closeWindow(), 0);
      } finally {
        await app.stop();
      }
      app = await startApp({ home });
      try {
        assert.equal(await app.session.execute("return localStorage.getItem('e2e-kept')"), 'yes');
      } finally {
        await app.stop();
      }
    } finally {
      removeTree(home);
    }
  });
});
