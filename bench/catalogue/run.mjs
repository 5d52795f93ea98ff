// Headline catalogue benchmark: 200 `get_mods` in flight at once through the real app, its
// window and the page's own bridge, against `curl --parallel` fetching the same 200 replies
// from the same nginx, interleaved. Prints the speed ratio app / curl.
//
//   node bench/catalogue/run.mjs [build-dir] [rounds=7]      SMOKE=1: 20 requests, 2 rounds
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { startApp } from '../../tests/e2e/lib/app.mjs';
import { startNginx } from '../../tests/e2e/lib/nginx.mjs';
import { catalogueFiles, catalogueLocations } from '../lib/catalogue.mjs';
import { fmt, loadLine, median, pageScript, timed, verdict } from '../lib/measure.mjs';

if (process.argv[2]) process.env.CORVANE_BUILD_DIR = path.resolve(process.argv[2]);
const smoke = process.env.SMOKE === '1';
const rounds = smoke ? 2 : Number(process.argv[3] ?? 7);
const inFlight = smoke ? 20 : 200;

const nginx = await startNginx({ files: catalogueFiles(), locations: catalogueLocations });
const app = await startApp({ env: nginx.appEnv() });
const apiKey = await app.session.execute('return window.__CORVANE__.settings.apiKey');

const script = pageScript(`
  const [n] = args;
  const t0 = performance.now();
  const replies = await Promise.all(Array.from({ length: n }, (_, i) =>
    invoke('get_mods', { page: i + 1, limit: 20 }).then((v) => Array.isArray(v?.data), () => false)));
  done({ ms: performance.now() - t0, ok: replies.filter(Boolean).length });
`);
async function appRound() {
  const r = await app.session.executeAsync(script, [inFlight], { timeoutMs: 120000 });
  if (r.error || r.ok !== inFlight) throw new Error(r.error ?? `${inFlight - r.ok} replies failed`);
  return r.ms;
}

// The same requests as the app sends (page numbers, key header), all in flight at once.
const urls = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-bench-cat-')), 'urls');
fs.writeFileSync(urls, Array.from({ length: inFlight }, (_, i) =>
  `url = "${nginx.url}/api/v1/mods?page=${i + 1}&limit=20"\noutput = "/dev/null"\n`).join(''));
const curlRound = async () => (await timed(['curl', '-s', '--fail', '--parallel', '--parallel-immediate',
  '--parallel-max', String(inFlight), '--cacert', nginx.certFile, '-H', `X-API-Key: ${apiKey}`, '-K', urls])).ms;

try {
  console.log(`== catalogue: ${inFlight} get_mods in flight through the real window vs curl --parallel, nginx on loopback TLS (${loadLine()})`);
  await appRound();
  await curlRound();
  const a = [], c = [];
  for (let i = 0; i < rounds; i++) {
    if (i % 2) { a.push(await appRound()); c.push(await curlRound()); }
    else { c.push(await curlRound()); a.push(await appRound()); }
  }
  const ratio = median(c) / median(a);
  console.log(`  ${rounds} interleaved rounds (ms): app ${fmt(a)}  curl ${fmt(c)}`);
  console.log(`  medians: app ${median(a).toFixed(0)} ms, curl ${median(c).toFixed(0)} ms`);
  console.log(verdict(`${inFlight} get_mods in flight, speed app / curl --parallel`, `${ratio.toFixed(2)}x`, '>= 1.0x', ratio >= 1.0));
} finally {
  await app.stop();
  await nginx.stop();
  fs.rmSync(path.dirname(urls), { recursive: true, force: true });
}
