// Headline start-up benchmark: exec to the first painted mod card of the real app, its page
// fed by a catalogue that nginx serves as fixed files, against a bare GTK 3 + WebKitGTK 4.1
// window loading a one-line page from a custom scheme (startup_floor), timed the same way:
// WebKitWebDriver starts each, a script in the page waits for the element and two animation
// frames, and the time is the page's clock minus the moment of exec. Interleaved runs, each
// program with one home kept across its runs (as a user's is after the first start).
// Breakdown: our framework with the floor's page (startup_framework_page), and where the
// app's time goes (navigation, page script, the start-up invocations, pictures, web fonts).
// The framework paints as the app does (on a machine without a GPU: on the CPU, without
// GL compositing), while the floor keeps WebKit's defaults; the app against the framework
// is therefore the start-up cost of the app itself, in the same way of painting.
//
//   node bench/startup/run.mjs [build-dir] [runs=9]      SMOKE=1: 2 runs
import fs from 'node:fs';
import path from 'node:path';

import { appBinary, buildDir, makeHome, removeTree, startApp } from '../../tests/e2e/lib/app.mjs';
import { startNginx } from '../../tests/e2e/lib/nginx.mjs';
import { catalogueFiles, catalogueLocations } from '../lib/catalogue.mjs';
import { fmt, loadLine, median, verdict } from '../lib/measure.mjs';

if (process.argv[2]) process.env.CORVANE_BUILD_DIR = path.resolve(process.argv[2]);
const runs = process.env.SMOKE === '1' ? 2 : Number(process.argv[3] ?? 9);

const programs = {
  floor: { binary: path.join(buildDir(), 'bench/startup/startup_floor'), browserName: 'floor', selector: '#floor' },
  framework: { binary: path.join(buildDir(), 'bench/startup/startup_framework_page'), selector: '#floor' },
  corvane: { binary: appBinary(), selector: '.mod-card' },
};
for (const p of Object.values(programs)) if (!fs.existsSync(p.binary)) throw new Error(`missing ${p.binary}`);

// Waits in the page for `selector`, then two frames (the frame holding it has been painted);
// answers with the page's clock and where the page's own time went.
const paintScript = `
  const [selector, done] = arguments;
  const report = () => requestAnimationFrame(() => requestAnimationFrame(() => {
    const nav = performance.getEntriesByType('navigation')[0] ?? {};
    const res = performance.getEntriesByType('resource').map((r) => ({
      name: r.name, start: r.startTime, end: r.responseEnd, duration: r.duration, type: r.initiatorType }));
    done({ at: performance.timeOrigin + performance.now(), origin: performance.timeOrigin,
           now: performance.now(), nav: { responseEnd: nav.responseEnd, domInteractive: nav.domInteractive,
           domContentLoaded: nav.domContentLoadedEventEnd, load: nav.loadEventEnd }, res });
  }));
  if (document.querySelector(selector)) return report();
  const seen = new MutationObserver(() => {
    if (document.querySelector(selector)) { seen.disconnect(); report(); }
  });
  seen.observe(document.documentElement, { childList: true, subtree: true });`;

const nginx = await startNginx({ files: catalogueFiles(), locations: catalogueLocations });
const homes = Object.fromEntries(Object.keys(programs).map((n) => [n, makeHome()]));

async function once(name) {
  const p = programs[name];
  const app = await startApp({ home: homes[name], binary: p.binary, browserName: p.browserName, ready: null, env: nginx.appEnv() });
  try {
    const r = await app.session.executeAsync(paintScript, [p.selector], { timeoutMs: 30000 });
    return { ms: r.at - app.startedAt(), toOrigin: r.origin - app.startedAt(), ...r };
  } finally {
    await app.stop();
  }
}

const times = Object.fromEntries(Object.keys(programs).map((n) => [n, []]));
const details = [];
const navStart = Object.fromEntries(Object.keys(programs).map((n) => [n, []]));
try {
  console.log(`== start-up: exec to the first painted mod card vs a bare WebKitGTK window (${loadLine()})`);
  for (const name of Object.keys(programs)) await once(name); // warm-up: caches, the homes' first profiles
  const order = Object.keys(programs);
  for (let i = 0; i < runs; ++i) {
    for (const name of i % 2 ? [...order].reverse() : order) {
      const r = await once(name);
      times[name].push(r.ms);
      navStart[name].push(r.toOrigin);
      if (name === 'corvane') details.push(r);
    }
  }
} finally {
  await nginx.stop();
  for (const h of Object.values(homes)) removeTree(h);
}

const mf = median(times.floor);
console.log(`  exec to first paint of the element, ms, medians of ${runs} interleaved runs`);
for (const [name, ts] of Object.entries(times)) {
  console.log(`  ${name.padEnd(9)} ${median(ts).toFixed(0).padStart(5)} ms  x${(median(ts) / mf).toFixed(2)}  (${fmt(ts)}); navigation starts at ${median(navStart[name]).toFixed(0)}`);
}
const ratio = median(times.corvane) / mf;
console.log(verdict('exec to first painted mod card, app / bare window', `${ratio.toFixed(2)}x`, '<= 1.2x', ratio <= 1.2));
console.log(`  breakdown (not a headline figure): app / framework, which paints the same way: ${(median(times.corvane) / median(times.framework)).toFixed(2)}x`);

// Breakdown of the app's runs (ms after exec, medians): when the page's navigation began,
// its document and script arrived, and each resource the page fetched.
const m = (f) => median(details.map(f)).toFixed(0);
console.log('  breakdown (not a headline figure): the app, ms after exec, medians');
console.log(`    navigation start ${m((d) => d.toOrigin)}, document ${m((d) => d.toOrigin + d.nav.responseEnd)}, ` +
  `DOM interactive ${m((d) => d.toOrigin + d.nav.domInteractive)}, DOMContentLoaded ${m((d) => d.toOrigin + d.nav.domContentLoaded)}, ` +
  `load ${m((d) => d.toOrigin + d.nav.load)}, card painted ${m((d) => d.ms)}`);
const names = [...new Set(details.flatMap((d) => d.res.map((r) => r.name.replace(/\?.*$/, '').replace(/mod-\d+\.png$/, 'mod-N.png'))))];
for (const n of names) {
  const rows = details.map((d) => d.res.filter((r) => r.name.replace(/\?.*$/, '').replace(/mod-\d+\.png$/, 'mod-N.png') === n));
  const first = rows.filter((r) => r.length).map((r) => r[0]);
  if (!first.length) continue;
  const starts = first.map((r, i) => details[i].toOrigin + r.start);
  console.log(`    ${n.replace(/^corvane:\/\/localhost/, '')} x${median(rows.map((r) => r.length))}: first starts ${median(starts).toFixed(0)}, takes ${median(first.map((r) => r.duration)).toFixed(0)}`);
}
