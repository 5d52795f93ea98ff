// The page in the real app, under Xvfb, against the stand-in catalogue over HTTPS on
// loopback: Discover, installing, My Mods, Downloads and Settings, one user's session.
// Screenshots of every view go to $CORVANE_ARTIFACTS/page (default: artifacts/page).
//
//   node --test tests/e2e/page.test.mjs     (CORVANE_BUILD_DIR: the build, default build/)
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { request as httpsRequest } from 'node:https';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { sleep, startDriver } from '../../bench/page/webdriver.mjs';

const root = resolve(new URL('../..', import.meta.url).pathname);
const build = resolve(root, process.env.CORVANE_BUILD_DIR ?? 'build');
const shots = join(resolve(root, process.env.CORVANE_ARTIFACTS ?? 'artifacts'), 'page');
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

let catalogue;
let app;

function control(path, body) {
  return new Promise((res, rej) => {
    const url = new URL(path, catalogue.url);
    const req = httpsRequest(url, { method: body === undefined ? 'GET' : 'POST', ca: catalogue.ca, headers: { 'content-type': 'application/json' } }, (r) => {
      let text = '';
      r.on('data', (d) => (text += d));
      r.on('end', () => res(text ? JSON.parse(text) : null));
    });
    req.on('error', rej);
    req.end(body === undefined ? undefined : JSON.stringify(body));
  });
}

async function startCatalogue() {
  const exe = join(build, 'tools/catalogue/corvane-catalogue');
  const state = mkdtempSync(join(tmpdir(), 'corvane-e2e-cat-'));
  const child = spawn(exe, ['--state', state], { stdio: ['ignore', 'ignore', 'inherit'] });
  for (let i = 0; i < 400 && !existsSync(join(state, 'port')); i++) await sleep(25);
  const port = readFileSync(join(state, 'port'), 'utf8').trim();
  const key = await new Promise((res) => {
    let out = '';
    const p = spawn(exe, ['--print-key']);
    p.stdout.on('data', (d) => (out += d));
    p.on('close', () => res(out.trim()));
  });
  return { child, url: `https://127.0.0.1:${port}`, key, cert: join(state, 'cert.pem'), ca: readFileSync(join(state, 'cert.pem')) };
}

// Waits until `script` (a function body returning a value) gives something truthy.
async function until(script, what, timeout = 20000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await app.run(script);
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

async function screenshot(name) {
  await app.runAsync('const d = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => d()))');
  mkdirSync(shots, { recursive: true });
  writeFileSync(join(shots, `${name}.png`), Buffer.from(await app.call('GET', '/screenshot'), 'base64'));
}

const click = (js) => app.run(`(${js}).click(); return true;`);
const byText = (selector, text) =>
  `[...document.querySelectorAll(${JSON.stringify(selector)})].find((e) => e.textContent.trim().startsWith(${JSON.stringify(text)}))`;
const view = (heading) => until(`return document.querySelector('h1.section-title')?.textContent === ${JSON.stringify(heading)}`, heading);
const cardTitles = () => app.run(`return [...document.querySelectorAll('.mod-grid .mod-title')].map((e) => e.textContent)`);
const modsDir = () => join(app.home, 'tavorin', 'mods');
const filesIn = (dir) => (existsSync(dir) ? readdirSync(dir) : []);

// Types into the element that `js` finds, as the user's keys would.
async function type(js, text) {
  const element = await app.run(`return ${js}`);
  if (!element) throw new Error(`nothing to type into: ${js}`);
  await app.call('POST', `/element/${element[ELEMENT]}/value`, { text });
}

before(async () => {
  catalogue = await startCatalogue();
  app = await startDriver({
    CORVANE_AUTOMATION: '1',
    CORVANE_CATALOGUE_URL: catalogue.url,
    CORVANE_API_KEY: catalogue.key,
    SSL_CERT_FILE: catalogue.cert,
  });
  await app.open(join(build, 'src/main/corvane'), [], 'corvane');
});

after(async () => {
  await app?.close();
  catalogue?.child.kill('SIGTERM');
});

describe('the page in the app', { concurrency: false }, () => {
  let first;

  it('starts on Discover with the categories and 20 cards with their pictures', async () => {
    await view('Discover Mods');
    await until(`return document.querySelectorAll('.mod-grid .mod-card').length === 20`, '20 cards');
    const buttons = await app.run(`return [...document.querySelectorAll('.category-btn')].map((b) => b.textContent)`);
    assert.equal(buttons.length, 6);
    assert.match(buttons[0], /^All Categories20$/);
    assert.match(buttons[1], /^American Truck Simulator\d+$/);
    await until(
      `const imgs = [...document.querySelectorAll('.mod-card img')];
       return imgs.length === 20 && imgs.every((i) => i.complete && i.naturalWidth > 0)`,
      'every picture loaded',
    );
    assert.equal(await app.run('return document.title'), 'Corvane');
    await screenshot('discover');
    first = (await cardTitles())[0];
  });

  it('reloads the cards for a chosen category', async () => {
    await click(byText('.category-btn', 'Euro Truck Simulator 2'));
    await until(`return ${byText('.category-btn', 'Euro Truck Simulator 2')}.classList.contains('active')`, 'the category marked');
    const log = await control('/__control/log');
    assert.ok(log.some((r) => r.target.includes('/api/v1/mods?') && r.target.includes('category=Euro%20Truck%20Simulator%202')));
    await until(`return document.querySelectorAll('.mod-grid .mod-card').length > 0 && !document.body.textContent.includes('Loading mods...')`, 'the category list');
    assert.notEqual((await cardTitles())[0], first);
    await screenshot('discover-category');
    await click(byText('.category-btn', 'All Categories'));
    await until(`return document.querySelectorAll('.mod-grid .mod-card').length === 20`, 'all cards again');
  });

  it('installs a mod with a moving percentage on its cover, then offers Uninstall', async () => {
    // A slow body, so the cover is seen to move.
    await control('/__control', { path: '/api/download.php', file_size: 600000, chunk_delay_ms: 80 });
    const card = `[...document.querySelectorAll('.mod-card')].find((c) => c.querySelector('.mod-title').textContent === ${JSON.stringify(first)})`;
    await click(`${card}.querySelector('.overlay-btn')`);
    const seen = new Set();
    for (let i = 0; i < 200; i++) {
      const text = await app.run(`const c = ${card}; return c.textContent.includes('Downloading...') ? c.querySelector('.mod-card-image').textContent : 'done'`);
      if (text === 'done') break;
      seen.add(text);
      if (seen.size === 2) await screenshot('discover-downloading');
      await sleep(60);
    }
    assert.ok(seen.size >= 3, `the percentage moved: ${[...seen].join(', ')}`);
    await until(`return ${card}.querySelector('.overlay-btn').textContent === ' Uninstall'`, 'Uninstall');
    assert.equal(filesIn(modsDir()).length, 1);
  });

  it('lists the mod in My Mods and deletes it with its file', async () => {
    await click(byText('.nav-item', 'My Mods'));
    await view('My Mods');
    await until(`return document.body.textContent.includes('Found 1 installed mod(s)')`, 'Found 1 installed mod(s)');
    assert.deepEqual(await cardTitles(), [first]);
    await screenshot('my-mods');
    const [folder] = filesIn(modsDir());
    assert.equal(filesIn(join(modsDir(), folder)).length, 1);
    await click(byText('.download-btn', 'Delete'));
    await until(`return document.body.textContent.includes('No mods downloaded yet')`, 'the row removed');
    assert.equal(filesIn(join(modsDir(), folder)).length, 0);
  });

  it('shows the running download under Active Downloads, then in the history', async () => {
    await click(byText('.nav-item', 'Discover'));
    await until(`return document.querySelectorAll('.mod-grid .mod-card').length === 20`, 'cards');
    const second = (await cardTitles())[1];
    await click(`[...document.querySelectorAll('.mod-card')][1].querySelector('.overlay-btn')`);
    await click(`document.querySelectorAll('.left-sidebar .sidebar-icon')[1]`);
    await view('Download Progress');
    await until(`return /Downloading\\.\\.\\. [1-9]\\d*%/.test(document.body.textContent)`, 'an active download');
    assert.match(await app.run(`return document.querySelector('.status-bar').textContent`), /Downloads: 1 active/);
    await screenshot('downloads-active');
    await until(`return document.body.textContent.includes('No active downloads')`, 'the download ended', 60000);
    assert.match(await app.run(`return document.querySelector('.status-bar').textContent`), /Downloads: 0 active/);
    // The history follows the library, which is loaded on the way through My Mods.
    await click(byText('.nav-item', 'My Mods'));
    await until(`return document.body.textContent.includes('Found 1 installed mod(s)')`, 'the new mod');
    await click(`document.querySelectorAll('.left-sidebar .sidebar-icon')[1]`);
    await view('Download Progress');
    const history = await app.run(`return document.querySelector('section:last-of-type').textContent`);
    assert.ok(history.includes(second) && history.includes('INSTALLED') && /Downloaded: \S+/.test(history), history);
    await screenshot('downloads-history');
  });

  it('sets a folder per category in Settings that the next download of it uses', async () => {
    await control('/__control/reset', {});
    await click(`document.querySelectorAll('.left-sidebar .sidebar-icon')[4]`);
    await view('Settings');
    const rows = await app.run(`return document.querySelectorAll('input[placeholder="Default download folder"]').length`);
    assert.equal(rows, 5);
    const folder = mkdtempSync(join(tmpdir(), 'corvane-e2e-fs22-'));
    const inputOf = (name) => `[...document.querySelectorAll('.main-content section > div')].find((row) => row.textContent.includes(${JSON.stringify(name)})).querySelector('input')`;
    await type(inputOf('Farming Simulator 22'), folder);
    await app.run(`document.activeElement.blur(); return true;`);
    await screenshot('settings');
    await sleep(300);

    await click(byText('.nav-item', 'Discover'));
    await click(byText('.category-btn', 'Farming Simulator 22'));
    await until(`return ${byText('.category-btn', 'Farming Simulator 22')}.classList.contains('active') && document.querySelectorAll('.mod-grid .mod-card').length > 0 && !document.body.textContent.includes('Loading mods...')`, 'the category');
    await click(`document.querySelector('.mod-card .overlay-btn')`);
    await until(`return document.querySelector('.mod-card .overlay-btn').textContent === ' Uninstall'`, 'the download', 60000);
    assert.equal(filesIn(folder).filter((f) => f.endsWith('.scs')).length, 1, `files in ${folder}: ${filesIn(folder)}`);
  });
});
