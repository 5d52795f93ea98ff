// Start-up: time from exec to the page's first invocation, the real `corvane` against the
// floor (a bare GTK + WebKitGTK window posting one message from a one-line page), in
// interleaved runs on one private Xvfb display. Prints medians and their ratio.
//
//   node bench/startup/run.mjs <build-dir> [runs=9]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { startXvfb } from '../../tests/e2e/lib/xvfb.mjs';
import { makeHome } from '../../tests/e2e/lib/app.mjs';

const build = path.resolve(process.argv[2] ?? 'build');
const runs = Number(process.argv[3] ?? 9);
const programs = {
  floor: { bin: path.join(build, 'bench/startup/startup_floor'), line: /floor: first message/ },
  framework: { bin: path.join(build, 'bench/startup/startup_framework_page'), line: /corvane: first invoke/ },
  corvane: { bin: path.join(build, 'src/main/corvane'), line: /corvane: first invoke/ },
};
for (const p of Object.values(programs)) if (!fs.existsSync(p.bin)) throw new Error(`missing ${p.bin}`);

const xvfb = await startXvfb();
// Each program keeps one home across its runs, as a user's does after the first start.
const homes = Object.fromEntries(Object.keys(programs).map((n) => [n, makeHome()]));

function once(name) {
  const { bin, line } = programs[name];
  const home = homes[name];
  return new Promise((resolve, reject) => {
    const t0 = process.hrtime.bigint();
    const child = spawn(bin, [], {
      stdio: ['ignore', 'ignore', 'pipe'],
      env: {
        PATH: process.env.PATH, LANG: 'C.UTF-8', DISPLAY: xvfb.display, HOME: home,
        XDG_DATA_HOME: path.join(home, '.local/share'), XDG_CACHE_HOME: path.join(home, '.cache'),
        XDG_CONFIG_HOME: path.join(home, '.config'), XDG_RUNTIME_DIR: path.join(home, 'run'),
        CORVANE_TRACE_FIRST_INVOKE: '1',
      },
    });
    let err = '';
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error(`${name}: no first message\n${err}`)); }, 30000);
    child.stderr.on('data', (c) => {
      err += c.toString();
      if (line.test(err)) {
        const ms = Number(process.hrtime.bigint() - t0) / 1e6;
        clearTimeout(timer);
        child.kill('SIGTERM');
        child.on('exit', () => resolve(ms));
        if (child.exitCode !== null) resolve(ms);
      }
    });
  });
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const times = Object.fromEntries(Object.keys(programs).map((n) => [n, []]));
try {
  for (const name of Object.keys(programs)) await once(name);  // warm-up: caches, first profiles
  const order = Object.keys(programs);
  for (let i = 0; i < runs; ++i) {
    for (const name of i % 2 ? [...order].reverse() : order) {
      times[name].push(await once(name));
      await new Promise((r) => setTimeout(r, 300));  // let the web processes go
    }
  }
} finally {
  await xvfb.stop();
  for (const h of Object.values(homes)) fs.rmSync(h, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
}
const mf = median(times.floor);
console.log(`exec to first invocation, median of ${runs} interleaved runs`);
for (const [name, ts] of Object.entries(times)) {
  console.log(`  ${name.padEnd(9)} ${median(ts).toFixed(0).padStart(5)} ms  ratio ${(median(ts) / mf).toFixed(2)}  (${ts.map((t) => t.toFixed(0)).join(' ')})`);
}
console.log(`corvane/floor ${(median(times.corvane) / mf).toFixed(2)} (target <= 1.30); framework = our framework with the floor's page`);
