// Headline "My Mods" benchmark: the real app, its window and its page, with nginx on loopback
// over TLS as the catalogue, and a library of N rows in mods.db. WebDriver clicks "My Mods" in
// the page from Discover, in two states: a later visit (My Mods has shown these rows once
// before) and the first visit after start-up (the app started with the rows in mods.db, the
// page idle), and a script in the page times, on the page's clock:
//   - click to the first screenful of cards painted (the cards reach the bottom of the view,
//     or all of them are there), and to all N cards in the view, each taken at the animation
//     frame after the one that holds them (that frame has been painted);
//   - the longest frame from the click until all cards are painted (the gap between two
//     animation frames), and the longest in the second after;
// at 1,000, 5,000 and 20,000 rows, the 0-row view as the baseline, interleaved, medians. Then a
// download that the page started from Discover ends while "My Mods" shows 5,000 mods: from the
// page's "download-complete" to its card painted at the top of the view. Its file comes through
// nginx from a server in this process that holds the last half of the body until told to go.
//
//   node bench/my-mods/run.mjs [build-dir] [rounds=5]      SMOKE=1: 1,000 and 5,000 rows, 1 round
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

import { makeHome, removeTree, sleep, startApp } from '../../tests/e2e/lib/app.mjs';
import { startNginx } from '../../tests/e2e/lib/nginx.mjs';
import { catalogueFiles, catalogueLocations } from '../lib/catalogue.mjs';
import { fmt, loadLine, median, verdict } from '../lib/measure.mjs';

if (process.argv[2]) process.env.CORVANE_BUILD_DIR = path.resolve(process.argv[2]);
const smoke = process.env.SMOKE === '1';
const rounds = smoke ? 1 : Number(process.argv[3] ?? 5);
const sizes = smoke ? [1000, 5000] : [1000, 5000, 20000];
const DOWNLOAD_ROWS = 5000;
const HELD_SIZE = 256 * 1024;
// Catalogue mod 1 ("Bench mod 1") is the one downloaded; the library's own rows have ids
// from FIRST_ROW_ID up, so the download adds a row of its own.
const FIRST_ROW_ID = 100001;
const CATEGORY_NAMES = ['American Truck Simulator', 'Euro Truck Simulator 2', 'Farming Simulator 22'];

// The held file: headers and the first half at once, the rest when release() is called.
const held = [];
const heldServer = http.createServer((req, res) => {
  res.writeHead(200, {
    'content-type': 'application/octet-stream',
    'content-length': HELD_SIZE,
    'content-disposition': 'attachment; filename="held.scs"',
  });
  res.write(Buffer.alloc(HELD_SIZE / 2, 7));
  held.push(res);
});
await new Promise((resolve) => heldServer.listen(0, '127.0.0.1', resolve));
const heldPort = heldServer.address().port;
function release() {
  const n = held.length;
  for (const res of held.splice(0)) res.end(Buffer.alloc(HELD_SIZE / 2, 7));
  return n;
}

const files = catalogueFiles();
files['info/held.json'] = JSON.stringify({ download_url: '/held/held.scs', content_length: HELD_SIZE });
const nginx = await startNginx({
  files,
  locations: `${catalogueLocations}
  location ~ ^/api/v1/mods/[0-9]+/download$ { try_files /info/held.json =404; }
  location /held/ { proxy_pass http://127.0.0.1:${heldPort}; proxy_buffering off; proxy_http_version 1.1; }`,
});

const home = makeHome();
const db = path.join(home, 'tavorin', 'mods.db');
// The app may still be reading the library (Discover lists it too): wait for its lock.
const sql = (text) => execFileSync('sqlite3', ['-cmd', '.timeout 10000', db, text]);

// The library holds exactly `count` rows like the ones downloads write, newest first by
// their times, spread over the catalogue's categories.
function fill(count) {
  sql(`DELETE FROM mods;` + (count === 0 ? '' : `
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${count})
    INSERT INTO mods (mod_id, name, description, author, version, category, category_color, category_icon,
                      file_path, enabled, downloaded_at)
    SELECT ${FIRST_ROW_ID - 1} + i, 'Library mod ' || i, 'A description of mod ' || i || ' that is about as long as the real ones are.',
           'author' || (i % 97), '1.' || (i % 10),
           CASE i % 3 WHEN 0 THEN '${CATEGORY_NAMES[0]}' WHEN 1 THEN '${CATEGORY_NAMES[1]}' ELSE '${CATEGORY_NAMES[2]}' END,
           '#3498db', 'fas fa-truck', '/home/user/tavorin/mods/' || i || '/mod_' || i || '.scs', i % 2,
           datetime(1700000000 + i, 'unixepoch') FROM n;`));
}

let app = await startApp({ home, env: nginx.appEnv() });
// A page blocked by a long render answers late: each script may take two minutes.
const run = (script, args = []) => app.session.cmd('POST', '/execute/sync', { script, args }, { timeoutMs: 120000 });

// Waits until `check` (a script body run in the page, or a function of this process) holds.
async function until(check, what, timeoutMs = 120000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    if (typeof check === 'function' ? check() : await run(check)) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

const navButton = (label) => `[...document.querySelectorAll('.nav-item')].find((b) => b.textContent.trim() === ${JSON.stringify(label)})`;
// The view holds `count` cards (or, for none, the empty library's text).
const holds = (count) => (count === 0
  ? `return document.body.textContent.includes('No mods downloaded yet')`
  : `return document.getElementsByClassName('mod-grid')[0]?.getElementsByClassName('mod-card').length === ${count}`);

async function toDiscover() {
  await run(`${navButton('Discover')}.click(); return true;`);
  await until(`return document.querySelector('h1.section-title')?.textContent === 'Discover Mods' &&
    document.querySelectorAll('.mod-grid .mod-card').length === 20`, 'Discover');
}

// Visits My Mods until the page holds the library's `count` rows, then goes back to Discover:
// the page's state is then what a user's is after start-up.
async function listOnce(count) {
  await run(`${navButton('My Mods')}.click(); return true;`);
  await until(holds(count), `${count} cards`);
  await sleep(300);
  await until(holds(count), `${count} cards, settled`);
  await toDiscover();
  await sleep(300);
}

// Clicks "My Mods" and samples every animation frame until all `count` cards have been
// painted and one more second has passed.
const clickScript = `
  const [count, done] = arguments;
  const main = () => document.querySelector('.main-content');
  const cards = document.getElementsByClassName('mod-card');
  const button = ${navButton('My Mods')};
  const inLibrary = () => main()?.querySelector('h1.section-title')?.textContent === 'My Mods';
  const full = () => {
    if (!inLibrary()) return false;
    if (count === 0) return document.body.textContent.includes('No mods downloaded yet');
    const n = cards.length;
    if (n === 0) return false;
    if (n >= count) return true;
    return cards[n - 1].getBoundingClientRect().top >= main().getBoundingClientRect().bottom;
  };
  const all = () => inLibrary() && (count === 0 ? full() : cards.length === count);
  let first = null, whole = null, firstSeen = false, wholeSeen = false;
  let last, longest = 0, longestAfter = 0;
  const frame = () => {
    const now = performance.now();
    const gap = now - last;
    last = now;
    if (whole === null) longest = Math.max(longest, gap); else longestAfter = Math.max(longestAfter, gap);
    if (firstSeen && first === null) first = now - t0;
    if (wholeSeen && whole === null) whole = now - t0;
    if (whole !== null && now - t0 > whole + 1000) return done({ first, whole, longest, longestAfter, cards: cards.length });
    if (!firstSeen) firstSeen = full();
    if (!wholeSeen) wholeSeen = all();
    requestAnimationFrame(frame);
  };
  const t0 = performance.now();
  last = t0;
  button.click();
  requestAnimationFrame(frame);`;

async function measureClick(count) {
  await listOnce(count);
  const r = await app.session.executeAsync(clickScript, [count], { timeoutMs: 120000 });
  await toDiscover();
  return r;
}

// Start-up is over once Discover shows the catalogue's first page.
const untilStarted = () => until(`return document.querySelectorAll('.mod-grid .mod-card').length === 20`, 'Discover at start');

// The first click after start-up: the app starts anew with `count` rows in mods.db, and the
// click comes once Discover shows and the page has had time to list the library at start.
async function measureFirstVisit(count) {
  await app.stop();
  fill(count);
  app = await startApp({ home, env: nginx.appEnv() });
  await app.session.setScriptTimeout(180000);
  await untilStarted();
  await sleep(Math.max(1000, count / 10));
  const r = await app.session.executeAsync(clickScript, [count], { timeoutMs: 120000 });
  if (r.cards !== count) throw new Error(`first visit, ${count} rows: ${r.cards} cards in the view`);
  return r;
}

// A listener of "download-complete" beside the page's own (subscribed the way the page's
// event module does, so that this runs against a build of another page as well): when the
// event arrives, waits for the downloaded mod's card at the top of the grid and takes the
// next frame.
const watchScript = `
  const [title] = arguments;
  window.__benchDone = null;
  const id = crypto.getRandomValues(new Uint32Array(1))[0];
  window['_' + id] = () => {
    if (window.__benchDone !== null) return;
    const t0 = performance.now();
    let seen = false, last = t0, longest = 0;
    const frame = () => {
      const now = performance.now();
      longest = Math.max(longest, now - last);
      last = now;
      if (seen) { window.__benchDone = { ms: now - t0, longest }; return; }
      const top = document.querySelector('.mod-grid')?.firstElementChild?.querySelector('.mod-title');
      seen = top?.textContent === title;
      if (now - t0 > 60000) { window.__benchDone = { ms: null, longest }; return; }
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  };
  return id;`;

let watching = false;
async function measureDownload() {
  fill(DOWNLOAD_ROWS);
  fs.rmSync(path.join(home, 'tavorin', 'mods'), { recursive: true, force: true });
  await listOnce(DOWNLOAD_ROWS);
  const card = `[...document.querySelectorAll('.mod-card')].find((c) => c.querySelector('.mod-title').textContent === 'Bench mod 1')`;
  await until(`return ${card}?.querySelector('.overlay-btn')?.textContent === ' Install'`, 'Install on Bench mod 1');
  await run(`${card}.querySelector('.overlay-btn').click(); return true;`);
  await until(() => held.length === 1, 'the held download');
  await run(`${navButton('My Mods')}.click(); return true;`);
  await until(holds(DOWNLOAD_ROWS), `${DOWNLOAD_ROWS} cards`);
  await sleep(1000);
  if (!watching) {
    const handler = await run(watchScript, ['Bench mod 1']);
    const r0 = await app.invoke('plugin:event|listen', { event: 'download-complete', target: null, handler });
    if (!r0.ok) throw new Error(`listen: ${r0.value}`);
    watching = true;
  }
  await run('window.__benchDone = null; return true;');
  release();
  await until(`return window.__benchDone !== null`, 'the downloaded card', 70000);
  const r = await run('return window.__benchDone');
  await until(holds(DOWNLOAD_ROWS + 1), `${DOWNLOAD_ROWS + 1} cards`);
  await toDiscover();
  sql('DELETE FROM mods WHERE mod_id = 1;');
  return r;
}

const results = Object.fromEntries([0, ...sizes].map((n) => [n, []]));
const firstVisits = Object.fromEntries([0, ...sizes].map((n) => [n, []]));
const downloads = [];
try {
  await app.session.setScriptTimeout(180000);
  console.log(`== My Mods: click to cards in the real window, 0 rows as the baseline (${loadLine()})`);
  await untilStarted();
  // Warm-up: every size once, unmeasured.
  for (const n of [0, ...sizes]) {
    fill(n);
    const r = await measureClick(n);
    console.log(`  warm-up, ${String(n).padStart(5)} rows: all ${r.whole.toFixed(0)} ms`);
  }
  for (let i = 0; i < rounds; i++) {
    const order = [0, ...sizes];
    for (const n of i % 2 ? order.reverse() : order) {
      fill(n);
      const r = await measureClick(n);
      if (r.cards !== n) throw new Error(`${n} rows: ${r.cards} cards in the view`);
      results[n].push(r);
      console.log(`  round ${i + 1}, ${String(n).padStart(5)} rows: first screenful ${r.first.toFixed(0)} ms, all ${r.whole.toFixed(0)} ms, longest frame ${r.longest.toFixed(0)} ms (then ${r.longestAfter.toFixed(0)} ms)`);
    }
    const d = await measureDownload();
    downloads.push(d);
    console.log(`  round ${i + 1}, download ending in My Mods with ${DOWNLOAD_ROWS} rows: card painted ${d.ms?.toFixed(0)} ms after download-complete, longest frame ${d.longest.toFixed(0)} ms`);
  }
  for (let i = 0; i < rounds; i++) {
    const order = [0, ...sizes];
    for (const n of i % 2 ? order.reverse() : order) {
      const r = await measureFirstVisit(n);
      firstVisits[n].push(r);
      console.log(`  first visit after start-up, round ${i + 1}, ${String(n).padStart(5)} rows: first screenful ${r.first.toFixed(0)} ms, all ${r.whole.toFixed(0)} ms, longest frame ${r.longest.toFixed(0)} ms`);
    }
  }
} finally {
  await app.stop();
  await nginx.stop();
  heldServer.close();
  removeTree(home);
}

// The medians of one kind of visit, each figure against the 0-row view and beside its target.
function report(title, byRows) {
  const med = (n, key) => median(byRows[n].map((r) => r[key]));
  const base = { first: med(0, 'first'), whole: med(0, 'whole') };
  console.log(`  ${title}: medians of ${rounds} interleaved rounds (ms); x = against the 0-row view (${base.first.toFixed(0)} ms to paint)`);
  for (const n of [0, ...sizes]) {
    const first = med(n, 'first'), whole = med(n, 'whole');
    console.log(`  ${String(n).padStart(5)} rows: first screenful ${first.toFixed(0)} (x${(first / base.first).toFixed(2)}), ` +
      `all ${whole.toFixed(0)} (x${(whole / base.whole).toFixed(2)}), longest frame ${med(n, 'longest').toFixed(0)}, ` +
      `in the second after ${med(n, 'longestAfter').toFixed(0)}   [all: ${fmt(byRows[n].map((r) => r.whole))}]`);
  }
  for (const n of sizes) {
    const first = med(n, 'first');
    console.log(verdict(`${title}: click to first screenful painted, ${n} rows`, `${first.toFixed(0)} ms, x${(first / base.first).toFixed(2)} the 0-row view`, '<= 200 ms', first <= 200));
  }
  for (const [n, limit] of [[5000, 1000], [20000, 4000]].filter(([n]) => sizes.includes(n))) {
    const whole = med(n, 'whole');
    console.log(verdict(`${title}: click to all cards in the view, ${n} rows`, `${whole.toFixed(0)} ms, x${(whole / base.whole).toFixed(2)} the 0-row view`, `<= ${limit} ms`, whole <= limit));
  }
  if (sizes.includes(5000)) {
    const longest = med(5000, 'longest');
    console.log(verdict(`${title}: longest frame from click to all cards, 5000 rows`, `${longest.toFixed(0)} ms`, '<= 100 ms', longest <= 100));
  }
}
report('later visit', results);
report('first visit after start-up', firstVisits);
const shown = downloads.map((d) => d.ms ?? Infinity);
const dl = median(shown);
console.log(`  download ending in My Mods: ${fmt(shown)} ms; longest frames ${fmt(downloads.map((d) => d.longest))} ms`);
console.log(verdict(`download-complete to its card painted, ${DOWNLOAD_ROWS} rows in My Mods`, `${dl.toFixed(0)} ms`, '<= 300 ms', dl <= 300));
