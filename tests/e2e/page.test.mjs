// The page in the real app, under Xvfb, against the stand-in catalogue over HTTPS on
// loopback: Discover, installing, My Mods, Downloads and Settings, one user's session.
// Screenshots of every view go to artifacts/e2e/page-*.png.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { sleep, startApp } from './lib/app.mjs';
import { catalogueAvailable, startCatalogue } from './lib/catalogue.mjs';

let catalogue;
let app;

// Waits until `script` (a function body) gives something truthy.
async function until(script, what, timeout = 20000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await app.session.execute(script);
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

const run = (script) => app.session.execute(script);
const screenshot = (name) => app.screenshot(`page-${name}`);
// Clicks through the page's own handlers: the card buttons sit in an overlay that shows
// only under the pointer.
const click = (js) => run(`(${js}).click(); return true;`);
const byText = (selector, text) =>
  `[...document.querySelectorAll(${JSON.stringify(selector)})].find((e) => e.textContent.trim().startsWith(${JSON.stringify(text)}))`;
const view = (heading) => until(`return document.querySelector('h1.section-title')?.textContent === ${JSON.stringify(heading)}`, heading);
const cardTitles = () => run(`return [...document.querySelectorAll('.mod-grid .mod-title')].map((e) => e.textContent)`);
const modsDir = () => join(app.home, 'tavorin', 'mods');
const filesIn = (dir) => (existsSync(dir) ? readdirSync(dir) : []);

// Types into the element that `js` finds, as the user's keys would.
async function type(js, text) {
  const element = await run(`return ${js}`);
  if (!element) throw new Error(`nothing to type into: ${js}`);
  await app.session.sendKeys(Object.values(element)[0], text);
}

before(async () => {
  if (!catalogueAvailable()) return;
  catalogue = await startCatalogue();
  app = await startApp({ env: catalogue.appEnv() });
});

after(async () => {
  await app?.stop();
  await catalogue?.stop();
});

describe('the page in the app', { concurrency: false, skip: !catalogueAvailable() && 'the stand-in catalogue is not built' }, () => {
  let first;
  let second;

  it('starts on Discover with the categories and 20 cards with their pictures', async () => {
    await view('Discover Mods');
    await until(`return document.querySelectorAll('.mod-grid .mod-card').length === 20`, '20 cards');
    const buttons = await run(`return [...document.querySelectorAll('.category-btn')].map((b) => b.textContent)`);
    assert.equal(buttons.length, 6);
    assert.match(buttons[0], /^All Categories20$/);
    assert.match(buttons[1], /^American Truck Simulator\d+$/);
    await until(
      `const imgs = [...document.querySelectorAll('.mod-card img')];
       return imgs.length === 20 && imgs.every((i) => i.complete && i.naturalWidth > 0)`,
      'every picture loaded',
    );
    assert.equal(await run('return document.title'), 'Corvane');
    await screenshot('discover');
    first = (await cardTitles())[0];
  });

  it('reloads the cards for a chosen category', async () => {
    await click(byText('.category-btn', 'Euro Truck Simulator 2'));
    await until(`return ${byText('.category-btn', 'Euro Truck Simulator 2')}.classList.contains('active')`, 'the category marked');
    const log = await catalogue.log();
    assert.ok(log.some((r) => r.target.includes('/api/v1/mods?') && r.target.includes('category=Euro%20Truck%20Simulator%202')));
    await until(`return document.querySelectorAll('.mod-grid .mod-card').length > 0 && !document.body.textContent.includes('Loading mods...')`, 'the category list');
    assert.notEqual((await cardTitles())[0], first);
    await screenshot('discover-category');
    await click(byText('.category-btn', 'All Categories'));
    await until(`return document.querySelectorAll('.mod-grid .mod-card').length === 20`, 'all cards again');
  });

  it('installs a mod with a moving percentage on its cover, then offers Uninstall', async () => {
    // A slow body (about 6 s), so the cover is seen to move; a screenshot may take seconds.
    await catalogue.control({ path: '/api/download.php', file_size: 600000, chunk_delay_ms: 150 });
    const card = `[...document.querySelectorAll('.mod-card')].find((c) => c.querySelector('.mod-title').textContent === ${JSON.stringify(first)})`;
    await click(`${card}.querySelector('.overlay-btn')`);
    const seen = new Set();
    for (let i = 0; i < 200; i++) {
      const text = await run(`const c = ${card}; return c.textContent.includes('Downloading...') ? c.querySelector('.mod-card-image').textContent : 'done'`);
      if (text === 'done') break;
      seen.add(text);
      if (seen.size === 3) await screenshot('discover-downloading');
      await sleep(60);
    }
    assert.ok(seen.size >= 3, `the percentage moved: ${[...seen].join(', ')}\n${app.output().slice(-3000)}`);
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
    second = (await cardTitles())[1];
    await click(`[...document.querySelectorAll('.mod-card')][1].querySelector('.overlay-btn')`);
    await click(`document.querySelectorAll('.left-sidebar .sidebar-icon')[1]`);
    await view('Download Progress');
    await until(`return /Downloading\\.\\.\\. [1-9]\\d*%/.test(document.body.textContent)`, 'an active download');
    assert.match(await run(`return document.querySelector('.status-bar').textContent`), /Downloads: 1 active/);
    await screenshot('downloads-active');
    await until(`return document.body.textContent.includes('No active downloads')`, 'the download ended', 60000);
    assert.match(await run(`return document.querySelector('.status-bar').textContent`), /Downloads: 0 active/);
    // The library is listed again as the download ends: the history shows it at once,
    // without a trip through My Mods.
    const historyText = `return document.querySelector('section:last-of-type').textContent`;
    await until(`${historyText}.includes(${JSON.stringify(second)})`, 'the download in the history', 5000);
    const history = await run(historyText);
    assert.ok(history.includes('INSTALLED') && /Downloaded: \S+/.test(history), history);
    await screenshot('downloads-history');
  });

  it('uninstalls from Discover: the file and the library row go, the history follows', async () => {
    const [folder] = filesIn(modsDir()).filter((f) => filesIn(join(modsDir(), f)).length > 0);
    assert.ok(folder, `a downloaded file under ${modsDir()}`);
    await click(byText('.nav-item', 'Discover'));
    await until(`return document.querySelectorAll('.mod-grid .mod-card').length === 20`, 'cards');
    const card = `[...document.querySelectorAll('.mod-card')].find((c) => c.querySelector('.mod-title').textContent === ${JSON.stringify(second)})`;
    await until(`return ${card}.querySelector('.overlay-btn').textContent === ' Uninstall'`, 'the card marked installed');
    await click(`${card}.querySelector('.overlay-btn')`);
    await until(`return ${card}.querySelector('.overlay-btn').textContent === ' Install'`, 'Install again');
    assert.deepEqual(filesIn(join(modsDir(), folder)), []);
    const library = await app.invoke('get_local_mods', {});
    assert.deepEqual(library, { ok: true, value: [] });
    await click(`document.querySelectorAll('.left-sidebar .sidebar-icon')[1]`);
    await view('Download Progress');
    await until(`return document.body.textContent.includes('No download history')`, 'the history emptied', 5000);
    // A new visit still offers Install: the library no longer holds it.
    await click(byText('.nav-item', 'Discover'));
    await until(`return document.querySelectorAll('.mod-grid .mod-card').length === 20`, 'cards');
    await sleep(500);
    assert.equal(await run(`return ${card}.querySelector('.overlay-btn').textContent`), ' Install');
  });

  it('sets a folder per category in Settings that the next download of it uses', async () => {
    await catalogue.reset();
    await click(`document.querySelectorAll('.left-sidebar .sidebar-icon')[4]`);
    await view('Settings');
    const rows = await run(`return document.querySelectorAll('input[placeholder="Default download folder"]').length`);
    assert.equal(rows, 5);
    const folder = mkdtempSync('/tmp/corvane-e2e-fs22-');
    const inputOf = (name) => `[...document.querySelectorAll('.main-content section > div')].find((row) => row.textContent.includes(${JSON.stringify(name)})).querySelector('input')`;
    await type(inputOf('Farming Simulator 22'), folder);
    await run(`document.activeElement.blur(); return true;`);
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
