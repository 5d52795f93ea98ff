// Headline download benchmark: `download_mod` through the real app, its window and the
// page's own bridge and event module, from nginx on loopback over TLS, against `curl -o`
// from the same nginx, interleaved; the app (with its web and network processes), nginx and
// curl pinned to the same three cores. Also ten downloads at once against ten curls at once,
// CPU seconds per GiB over the app's processes against curl's, the web process's share,
// memory growth, and the progress events as the page received them.
//
//   node bench/download/run.mjs [build-dir] [rounds=5]
//   SMOKE=1: 64 MiB and 10 x 8 MiB, 1 round.  CPUS=5-7 picks the three cores.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { makeHome, removeTree, startApp } from '../../tests/e2e/lib/app.mjs';
import { startNginx } from '../../tests/e2e/lib/nginx.mjs';
import { appCpu, cpuDelta, fmt, loadLine, median, pageScript, roleMemory, timed, timedTogether, verdict } from '../lib/measure.mjs';

if (process.argv[2]) process.env.CORVANE_BUILD_DIR = path.resolve(process.argv[2]);
const smoke = process.env.SMOKE === '1';
const rounds = smoke ? 1 : Number(process.argv[3] ?? 5);
const cpus = process.env.CPUS ?? '5-7';
const MiB = 2 ** 20;
const bigSize = smoke ? 64 * MiB : 1024 * MiB;
const smallSize = smoke ? 8 * MiB : 100 * MiB;
const many = 10;
const BIG_ID = 1, FIRST_SMALL_ID = 11;

// The files are made once and kept: after the first read they sit in the page cache.
const dataDir = '/tmp/corvane-bench-data';
function dataFile(size) {
  fs.mkdirSync(dataDir, { recursive: true });
  const file = path.join(dataDir, `random-${size}.bin`);
  if (!fs.existsSync(file) || fs.statSync(file).size !== size) {
    execFileSync('head', ['-c', String(size), '/dev/urandom'], { stdio: ['ignore', fs.openSync(`${file}.tmp`, 'w'), 'inherit'] });
    fs.renameSync(`${file}.tmp`, file);
  }
  return file;
}

const info = (name, size) => JSON.stringify({ download_url: `/files/${name}`, content_length: size });
const nginx = await startNginx({
  cpus,
  files: {
    'files/big.bin': { link: dataFile(bigSize) },
    'files/small.bin': { link: dataFile(smallSize) },
    'info/big.json': info('big.bin', bigSize),
    'info/small.json': info('small.bin', smallSize),
  },
  locations: `
    location = /api/v1/mods/${BIG_ID}/download { try_files /info/big.json =404; }
    location ~ ^/api/v1/mods/[0-9]+/download$ { try_files /info/small.json =404; }
    location /files/ { default_type application/octet-stream;
                       add_header Content-Disposition 'attachment; filename="pack.scs"'; }`,
});

const home = makeHome();
const app = await startApp({ home, env: nginx.appEnv(), cpus });
const curlOut = fs.mkdtempSync(path.join(home, 'curl-'));
const modsDir = path.join(home, 'tavorin', 'mods');

// Downloads the given mods at once through the page; the page's own event module collects
// each mod's progress. Resolves {ms, replies, events: {modId: [percent...]}}.
const downloadScript = pageScript(`
  const [ids, apiKey] = args;
  const events = {};
  for (const id of ids) events[id] = [];
  const stop = await listen('download-progress', (e) => {
    const p = e.payload;
    if (p && events[p.modId]) events[p.modId].push(p.progress);
  });
  const t0 = performance.now();
  const replies = await Promise.all(ids.map((id) => invoke('download_mod', {
    modId: id, apiKey, modName: 'Bench ' + id, modDescription: 'd', modAuthor: 'a',
    modCategory: 'Bench', modCategoryColor: '#000', modCategoryIcon: 'fas fa-cube',
  }).then((v) => ({ ok: true, v }), (e) => ({ ok: false, v: String(e) }))));
  const ms = performance.now() - t0;
  await stop();
  done({ ms, replies, events });
`);

const apiKey = await app.session.execute('return window.__CORVANE__.settings.apiKey');
await app.session.setScriptTimeout(600000);

async function appDownload(ids) {
  const cpu0 = appCpu(app.pid());
  const r = await app.session.executeAsync(downloadScript, [ids, apiKey], { timeoutMs: 600000 });
  const cpu = cpuDelta(cpu0, appCpu(app.pid()));
  if (r.error) throw new Error(r.error);
  const failed = r.replies.filter((x) => !x.ok);
  if (failed.length) throw new Error(`download failed: ${failed[0].v}`);
  fs.rmSync(modsDir, { recursive: true, force: true });
  return { ...r, cpu };
}

const curl = (file, n) => ['curl', '-s', '--fail', '--cacert', nginx.certFile, '-H', `X-API-Key: ${apiKey}`,
  '-o', path.join(curlOut, `${file}-${n}`), `${nginx.url}/files/${file}.bin`];
// One curl for 'big'; for 'small', one curl per download, all at once.
async function curlDownload(file, count = 1) {
  const r = count === 1 ? await timed(curl(file, 0), { cpus })
    : await timedTogether(Array.from({ length: count }, (_, n) => curl(file, n)), { cpus });
  fs.rmSync(curlOut, { recursive: true, force: true });
  fs.mkdirSync(curlOut);
  return r;
}

// In order, the last one 100, at least one event for each percent from 1 to 100.
function checkEvents(events) {
  const problems = [];
  for (const [id, ps] of Object.entries(events)) {
    if (!ps.length) { problems.push(`mod ${id}: no events`); continue; }
    if (ps.some((p, i) => i && p < ps[i - 1])) problems.push(`mod ${id}: out of order`);
    if (ps.at(-1) !== 100) problems.push(`mod ${id}: last ${ps.at(-1)}`);
    const seen = new Set(ps);
    const missing = [];
    for (let p = 1; p <= 100; p++) if (!seen.has(p)) missing.push(p);
    if (missing.length) problems.push(`mod ${id}: no event for ${missing.length} percents (${missing.slice(0, 5).join(',')}...)`);
  }
  return problems;
}

try {
  console.log(`== download through the real window vs curl -o, nginx on loopback TLS, all pinned to cores ${cpus} (${loadLine()})`);
  await curlDownload('big'); // warm: the files into the page cache, TLS code paged in
  await appDownload([BIG_ID]);
  const mem0 = roleMemory(app.pid());
  const big = { app: [], curl: [], appCpu: [], curlCpu: [], web: [], ui: [], network: [], events: [] };
  const smallIds = Array.from({ length: many }, (_, i) => FIRST_SMALL_ID + i);
  const small = { app: [], curl: [], appCpu: [], curlCpu: [] };
  let problems = [];
  for (let i = 0; i < rounds; i++) {
    const order = i % 2 ? ['app', 'curl'] : ['curl', 'app'];
    for (const who of order) {
      if (who === 'curl') {
        const c = await curlDownload('big');
        big.curl.push(c.ms); big.curlCpu.push(c.cpu);
        const cs = await curlDownload('small', many);
        small.curl.push(cs.ms); small.curlCpu.push(cs.cpu);
      } else {
        const a = await appDownload([BIG_ID]);
        big.app.push(a.ms); big.appCpu.push(a.cpu.total); big.web.push(a.cpu.web); big.ui.push(a.cpu.ui); big.network.push(a.cpu.network);
        big.events.push(a.events[BIG_ID].length);
        problems = problems.concat(checkEvents(a.events));
        const s = await appDownload(smallIds);
        small.app.push(s.ms); small.appCpu.push(s.cpu.total);
        problems = problems.concat(checkEvents(s.events));
      }
    }
  }
  const mem1 = roleMemory(app.pid());
  const gib = bigSize / 2 ** 30;
  const mbps = (ms, size) => size / MiB / (ms / 1000);
  const bigRatio = median(big.curl) / median(big.app);
  const smallRatio = median(small.curl) / median(small.app);
  const cpuRatio = median(big.appCpu) / median(big.curlCpu);
  const webPerGiB = median(big.web) / gib;
  console.log(`  ${bigSize / MiB} MiB, ${rounds} interleaved rounds (ms): app ${fmt(big.app)}  curl ${fmt(big.curl)}`);
  console.log(`  medians: app ${median(big.app).toFixed(0)} ms (${mbps(median(big.app), bigSize).toFixed(0)} MB/s), curl ${median(big.curl).toFixed(0)} ms (${mbps(median(big.curl), bigSize).toFixed(0)} MB/s)`);
  console.log(verdict(`${bigSize / MiB} MiB download_mod, speed app / curl -o`, `${bigRatio.toFixed(2)}x`, '>= 0.95x', bigRatio >= 0.95));
  console.log(`  ${many} x ${smallSize / MiB} MiB at once (ms): app ${fmt(small.app)}  curl ${fmt(small.curl)}`);
  console.log(`  ${many} at once, CPU s (medians): app ${median(small.appCpu).toFixed(2)}, curls ${median(small.curlCpu).toFixed(2)}`);
  console.log(verdict(`${many} downloads at once, speed app / ${many} curls`, `${smallRatio.toFixed(2)}x`, '>= 0.9x', smallRatio >= 0.9));
  console.log(`  CPU s per GiB: app (UI + web + network) ${fmt(big.appCpu.map((c) => c / gib), 2)}; curl ${fmt(big.curlCpu.map((c) => c / gib), 2)}`);
  console.log(`  CPU s per GiB by process (medians): UI ${(median(big.ui) / gib).toFixed(2)}, web ${(median(big.web) / gib).toFixed(2)}, network ${(median(big.network) / gib).toFixed(2)}`);
  console.log(verdict('CPU per GiB, app / curl', `${cpuRatio.toFixed(2)}x (${(median(big.appCpu) / gib).toFixed(2)} vs ${(median(big.curlCpu) / gib).toFixed(2)} s)`, '<= 1.5x', cpuRatio <= 1.5));
  console.log(verdict('web process CPU per GiB', `${webPerGiB.toFixed(2)} s`, '<= 0.5 s', webPerGiB <= 0.5));
  console.log(`  progress events per ${bigSize / MiB} MiB: ${fmt(big.events)}`);
  const growth = (k) => ((mem1[k] - mem0[k]) / MiB).toFixed(0);
  console.log(`  RSS growth over the rounds (MiB): UI ${growth('ui')}, web ${growth('web')}, network ${growth('network')} (from ${(mem0.ui / MiB).toFixed(0)} / ${(mem0.web / MiB).toFixed(0)} / ${(mem0.network / MiB).toFixed(0)})`);
  const flat = ['ui', 'web', 'network'].every((k) => mem1[k] - mem0[k] < 64 * MiB);
  console.log(verdict('memory flat (each process grows < 64 MiB)', flat ? 'yes' : 'no', 'flat', flat));
  console.log(verdict('progress events in order, last 100, one per percent', problems.length ? problems.slice(0, 3).join('; ') : 'yes', 'yes', !problems.length));
} finally {
  await app.stop();
  await nginx.stop();
  removeTree(home);
}
