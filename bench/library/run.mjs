// Headline library benchmark: `get_local_mods` through the real app, its window and the
// page's own bridge (WebKitWebDriver runs a script that calls the page's invoke and times
// the reply's arrival at the callback in the page), against `sqlite3 -json` running the same
// query on the same file, warm, interleaved. Then a second app answers a listing of a
// million rows: its UI process's peak extra memory against the reply's text size.
//
//   node bench/library/run.mjs [build-dir] [rounds=7]      SMOKE=1: 2,000 rows, 2 rounds
import { execFileSync } from 'node:child_process';
import path from 'node:path';

import { makeHome, removeTree, startApp } from '../../tests/e2e/lib/app.mjs';
import { fmt, loadLine, median, memory, pageScript, timed, verdict } from '../lib/measure.mjs';

if (process.argv[2]) process.env.CORVANE_BUILD_DIR = path.resolve(process.argv[2]);
const smoke = process.env.SMOKE === '1';
const rounds = smoke ? 2 : Number(process.argv[3] ?? 7);
const rows = smoke ? 2000 : 100000;
const bigRows = smoke ? 5000 : Number(process.env.BIG_ROWS ?? 1000000);
const bigLimitMs = Number(process.env.BIG_LIMIT_S ?? 600) * 1000;
const QUERY = 'SELECT * FROM mods ORDER BY downloaded_at DESC';

// Rows like the ones downloads write, with distinct times, straight into the app's file
// (its schema is in place once the app has started).
function fill(db, count) {
  execFileSync('sqlite3', [db, `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${count})
    INSERT INTO mods (mod_id, name, description, author, version, category, category_color, category_icon,
                      file_path, enabled, downloaded_at)
    SELECT i, 'Mod number ' || i, 'A description of mod ' || i || ' that is about as long as the real ones are.',
           'author' || (i % 97), '1.0', 'Euro Truck Simulator 2', '#ff004c', 'fas fa-truck',
           '/home/user/tavorin/mods/' || i || '/mod_' || i || '.scs', i % 2,
           datetime(1700000000 + i, 'unixepoch') FROM n;`]);
}

// The listing through the page: milliseconds from invoke to the callback, the row count and,
// when asked, the reply's JSON text size (row by row, so no second copy of it is made).
const listScript = pageScript(`
  const [measure] = args;
  const t0 = performance.now();
  const value = await invoke('get_local_mods', {});
  const ms = performance.now() - t0;
  let bytes = 0;
  if (measure && Array.isArray(value)) {
    bytes = 2 + Math.max(0, value.length - 1);
    for (const row of value) bytes += new TextEncoder().encode(JSON.stringify(row)).length;
  }
  done({ ms, rows: Array.isArray(value) ? value.length : -1, bytes });
`);

async function listing(app, measure = false, timeoutMs = 600000) {
  const r = await app.session.executeAsync(listScript, [measure], { timeoutMs });
  if (r.error) throw new Error(r.error);
  return r;
}

console.log(`== library: get_local_mods through the real window vs sqlite3 -json (${loadLine()})`);
const home = makeHome();
let app = await startApp({ home });
try {
  await app.session.setScriptTimeout(bigLimitMs + 60000);
  const db = path.join(home, 'tavorin', 'mods.db');
  fill(db, rows);
  const cli = () => timed(['sqlite3', '-json', db, QUERY]);
  await cli();
  const warm = await listing(app);
  if (warm.rows !== rows) throw new Error(`the page got ${warm.rows} rows, not ${rows}`);
  const a = [], b = [];
  for (let i = 0; i < rounds; i++) {
    if (i % 2) { a.push((await listing(app)).ms); b.push((await cli()).ms); }
    else { b.push((await cli()).ms); a.push((await listing(app)).ms); }
  }
  const ratio = median(a) / median(b);
  console.log(`  ${rows} rows, ${rounds} interleaved rounds (ms)`);
  console.log(`  app, invoke to page callback: ${fmt(a)}  median ${median(a).toFixed(0)}`);
  console.log(`  sqlite3 -json to /dev/null:   ${fmt(b)}  median ${median(b).toFixed(0)}`);
  console.log(verdict(`get_local_mods ${rows} rows, app / sqlite3 -json`, `${ratio.toFixed(2)}x`, '<= 1.5x', ratio <= 1.5));
} finally {
  await app.stop();
  removeTree(home);
}

// A fresh app, so that its peak memory is this listing's.
const bigHome = makeHome();
app = await startApp({ home: bigHome });
try {
  await app.session.setScriptTimeout(bigLimitMs + 60000);
  fill(path.join(bigHome, 'tavorin', 'mods.db'), bigRows);
  const before = memory(app.pid());
  let r;
  try {
    r = await listing(app, true, bigLimitMs);
  } catch (e) {
    const now = memory(app.pid());
    console.log(`  ${bigRows} rows: no answer within ${bigLimitMs / 1000} s (${e.message.split('\n')[0]}); UI process RSS ${(now.rss / 2 ** 20).toFixed(0)} MiB, peak ${(now.peak / 2 ** 20).toFixed(0)} MiB`);
    console.log(verdict(`get_local_mods ${bigRows} rows answered`, 'no', 'answered, peak extra <= 3x reply', false));
    r = null;
  }
  if (r) {
    const after = memory(app.pid());
    const extra = after.peak - before.rss;
    const ratio = extra / r.bytes;
    console.log(`  ${bigRows} rows: answered in ${(r.ms / 1000).toFixed(1)} s, ${r.rows} rows, reply text ${(r.bytes / 2 ** 20).toFixed(0)} MiB`);
    console.log(`  UI process RSS before ${(before.rss / 2 ** 20).toFixed(0)} MiB, peak ${(after.peak / 2 ** 20).toFixed(0)} MiB: extra ${(extra / 2 ** 20).toFixed(0)} MiB`);
    console.log(verdict(`get_local_mods ${bigRows} rows, UI peak extra memory / reply text`, `${ratio.toFixed(2)}x`, '<= 3x', r.rows === bigRows && ratio <= 3));
  }
} finally {
  await app.stop();
  removeTree(bigHome);
}
