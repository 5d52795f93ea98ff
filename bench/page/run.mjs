// Page benchmark: the sizes of the built page script and stylesheet (plain and Brotli), and
// the time from exec to the first mod card painted in the real app against the stand-in
// catalogue, as a ratio to a bare WebKitGTK window timed the same way in the same run.
//
//   node bench/page/run.mjs [build-dir]      (default: build; needs ui/dist and an X server
//                                             binary, Xvfb, and WebKitWebDriver)
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';
import { sleep, startDriver } from './webdriver.mjs';

const root = resolve(new URL('../..', import.meta.url).pathname);
const build = resolve(root, process.argv[2] ?? 'build');
const runs = Number(process.env.RUNS ?? 5);

// The sizes of the page files this page stands in for, as the asset table lists them.
const reference = { js: [167355, 50116], css: [5180, 1322] };

function sizes() {
  const dir = join(root, 'ui/dist/assets');
  const rows = [];
  for (const name of readdirSync(dir).sort()) {
    const plain = readFileSync(join(dir, name));
    const brotli = brotliCompressSync(plain, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } });
    const ref = name.startsWith('index-') ? reference[name.endsWith('.css') ? 'css' : 'js'] : null;
    rows.push({
      file: name,
      plain: plain.length,
      brotli: brotli.length,
      'brotli/plain': (brotli.length / plain.length).toFixed(3),
      'plain vs reference': ref ? (plain.length / ref[0]).toFixed(2) : '',
      'brotli vs reference': ref ? (brotli.length / ref[1]).toFixed(2) : '',
    });
  }
  return rows;
}

async function startCatalogue() {
  const exe = join(build, 'tools/catalogue/corvane-catalogue');
  const state = mkdtempSync(join(tmpdir(), 'corvane-bench-cat-'));
  const child = spawn(exe, ['--state', state], { stdio: 'ignore' });
  for (let i = 0; i < 200 && !existsSync(join(state, 'port')); i++) await sleep(25);
  const port = readFileSync(join(state, 'port'), 'utf8').trim();
  const key = await new Promise((res) => {
    let out = '';
    const p = spawn(exe, ['--print-key']);
    p.stdout.on('data', (d) => (out += d));
    p.on('close', () => res(out.trim()));
  });
  return { child, url: `https://127.0.0.1:${port}`, key, cert: join(state, 'cert.pem') };
}

// Exec (the new-session request starts the program) to a paint of the page once `selector`
// is in it; the time is taken in the page after two animation frames.
async function timeToPaint(binary, browserName, env, selector) {
  const driver = await startDriver(env);
  try {
    const t0 = Date.now();
    await driver.open(binary, [], browserName);
    for (let i = 0; i < 3000; i++) {
      const at = await driver.runAsync(
        `const done = arguments[0];
         if (!document.querySelector(${JSON.stringify(selector)})) return done(null);
         requestAnimationFrame(() => requestAnimationFrame(() => done(performance.timeOrigin + performance.now())));`,
      );
      if (at !== null) return at - t0;
      await sleep(10);
    }
    throw new Error(`${selector} never appeared`);
  } finally {
    await driver.close();
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

console.log('== page files after the build (Brotli quality 11)');
console.table(sizes());

const floorExe = join(build, 'bench/page/bench_page_floor');
const appExe = join(build, 'src/main/corvane');
if (!existsSync(floorExe) || !existsSync(appExe)) {
  console.log(`start-up: skipped (${existsSync(appExe) ? floorExe : appExe} not built)`);
  process.exit(0);
}
const catalogue = await startCatalogue();
try {
  const appEnv = {
    CORVANE_AUTOMATION: '1',
    CORVANE_CATALOGUE_URL: catalogue.url,
    CORVANE_API_KEY: catalogue.key,
    SSL_CERT_FILE: catalogue.cert,
  };
  const floor = [];
  const app = [];
  // Interleaved, so drift of the machine hits both alike.
  for (let i = 0; i < runs; i++) {
    floor.push(await timeToPaint(floorExe, 'floor', { CORVANE_AUTOMATION: '1' }, '#floor'));
    app.push(await timeToPaint(appExe, 'corvane', appEnv, '.mod-card'));
  }
  console.log('== exec to first paint (ms; medians of %d interleaved runs)', runs);
  console.log('floor (bare window, one-line page):', floor.map(Math.round).join(' '), '→', Math.round(median(floor)));
  console.log('app (first mod card):', app.map(Math.round).join(' '), '→', Math.round(median(app)));
  console.log('ratio app / floor: %s', (median(app) / median(floor)).toFixed(2));
} finally {
  catalogue.child.kill('SIGTERM');
}
