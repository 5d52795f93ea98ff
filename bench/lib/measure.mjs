// What the real-window benchmarks share: the app's processes and their CPU time and memory
// from /proc, baselines run through the shell so their CPU time can be read, medians, and the
// page's own bridge (its invoke and its event module) reached from a WebDriver script.
// Starting the app, Xvfb, the driver and nginx is tests/e2e/lib's job.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { repoRoot } from '../../tests/e2e/lib/app.mjs';

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
export const fmt = (xs, digits = 0) => xs.map((x) => x.toFixed(digits)).join(' ');

const TICK = 100; // USER_HZ on Linux

function stat(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const close = text.lastIndexOf(')');
    const f = text.slice(close + 2).split(' ');
    return { pid, comm: text.slice(text.indexOf('(') + 1, close), ppid: Number(f[1]), cpu: (Number(f[11]) + Number(f[12])) / TICK };
  } catch {
    return null;
  }
}

// The app's processes: the UI process and every process below it (WebKit's web and
// network processes, and the sandbox launchers between them), by role.
export function appProcesses(uiPid) {
  const all = fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map((d) => stat(Number(d))).filter(Boolean);
  const below = new Set([uiPid]);
  for (let grew = true; grew;) {
    grew = false;
    for (const p of all) if (!below.has(p.pid) && below.has(p.ppid)) { below.add(p.pid); grew = true; }
  }
  const procs = all.filter((p) => below.has(p.pid));
  const role = (p) => (p.pid === uiPid ? 'ui' : /WebProces/.test(p.comm) ? 'web' : /NetworkPr/.test(p.comm) ? 'network' : 'other');
  return procs.map((p) => ({ ...p, role: role(p) }));
}

// CPU seconds used so far, by role, over the app's processes.
export function appCpu(uiPid) {
  const out = { ui: 0, web: 0, network: 0, other: 0 };
  for (const p of appProcesses(uiPid)) out[p.role] += p.cpu;
  out.total = out.ui + out.web + out.network + out.other;
  return out;
}

export function cpuDelta(a, b) {
  return Object.fromEntries(Object.keys(b).map((k) => [k, b[k] - a[k]]));
}

// VmRSS and VmHWM (peak) in bytes.
export function memory(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    const kb = (key) => Number(text.match(new RegExp(`^${key}:\\s+(\\d+)`, 'm'))?.[1] ?? 0) * 1024;
    return { rss: kb('VmRSS'), peak: kb('VmHWM') };
  } catch {
    return { rss: 0, peak: 0 };
  }
}

export function roleMemory(uiPid) {
  const out = { ui: 0, web: 0, network: 0 };
  for (const p of appProcesses(uiPid)) if (p.role in out) out[p.role] += memory(p.pid).rss;
  return out;
}

// Runs a command through sh so that the shell, having waited for it, reports its CPU time
// (the children's fields of its own /proc stat). Resolves {ms, cpu, code, output}.
export function timed(argv, { cpus } = {}) {
  const cmd = (cpus ? ['taskset', '-c', cpus] : []).concat(argv);
  const quoted = cmd.map((a) => `'${String(a).replaceAll("'", "'\\''")}'`).join(' ');
  const script = `${quoted} >/dev/null 2>"$0.err"; s=$?; cat /proc/$$/stat; exit $s`;
  const errFile = path.join(os.tmpdir(), `corvane-bench-${process.pid}-${Math.random().toString(36).slice(2)}`);
  return new Promise((resolve, reject) => {
    const t0 = process.hrtime.bigint();
    const child = spawn('sh', ['-c', script, errFile], { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (c) => { out += c; });
    child.on('error', reject);
    child.on('close', (code) => {
      const ms = Number(process.hrtime.bigint() - t0) / 1e6;
      const f = out.slice(out.lastIndexOf(')') + 2).split(' ');
      const cpu = (Number(f[13]) + Number(f[14])) / TICK;
      let output = '';
      try { output = fs.readFileSync(errFile, 'utf8'); fs.rmSync(errFile); } catch {}
      resolve({ ms, cpu, code, output });
    });
  });
}

// Several commands at once; resolves when all have ended, with the wall time of the whole.
export async function timedTogether(argvs, opts) {
  const t0 = process.hrtime.bigint();
  const each = await Promise.all(argvs.map((a) => timed(a, opts)));
  return { ms: Number(process.hrtime.bigint() - t0) / 1e6, cpu: each.reduce((s, r) => s + r.cpu, 0), each };
}

// The page's own modules as the build made them: the entry chunk, the event chunk, and the
// name under which the entry chunk exports the bridge's invoke (the event chunk imports it
// from there to subscribe).
export function pageModules() {
  const dir = path.join(repoRoot, 'ui', 'dist', 'assets');
  const files = fs.readdirSync(dir);
  const event = files.find((f) => /^event-.*\.js$/.test(f));
  const text = fs.readFileSync(path.join(dir, event), 'utf8');
  const imported = text.match(/import\s*\{([^}]*)\}\s*from\s*"\.\/(index-[^"]+\.js)"/);
  const local = text.match(/([\w$]+)\("plugin:event\|listen"/)?.[1];
  if (!imported || !local) throw new Error(`cannot find the bridge's invoke in ${event}`);
  const spec = imported[1].split(',').map((s) => s.trim().split(/\s+as\s+/)).find((p) => (p[1] ?? p[0]) === local);
  return { index: `/assets/${imported[2]}`, event: `/assets/${event}`, invoke: spec[0] };
}

// An executeAsync script whose `body` runs in an async function where `invoke` and `listen`
// are the page's own, `args` holds the script's arguments and `done` returns a value; a
// throw returns {error}.
export function pageScript(body, mods = pageModules()) {
  return `const args = [...arguments]; const done = args.pop();
    (async () => {
      const entry = await import(${JSON.stringify(mods.index)});
      const invoke = entry[${JSON.stringify(mods.invoke)}];
      const { listen } = await import(${JSON.stringify(mods.event)});
      ${body}
    })().catch((e) => done({ error: String(e && e.stack || e) }));`;
}

export function loadLine() {
  const [a, b, c] = os.loadavg();
  return `load average ${a.toFixed(2)} ${b.toFixed(2)} ${c.toFixed(2)} on ${os.cpus().length} cores (the machine is shared)`;
}

// One line per figure: name, value, target and whether it is met.
export function verdict(name, value, target, ok) {
  return `${ok ? 'MET    ' : 'NOT MET'} ${name}: ${value} (target ${target})`;
}
