// Just enough of the WebDriver protocol, over loopback HTTP, to start a WebKitGTK program
// under Xvfb, run scripts in its page and take screenshots.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
    s.on('error', reject);
  });
}

async function request(base, method, path, body) {
  const res = await fetch(base + path, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(30000),
  });
  const json = await res.json();
  if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
  return json.value;
}

// Starts Xvfb and one driver with a private home; `close` ends the session and both.
export async function startDriver(extraEnv = {}) {
  const display = `:${100 + Math.floor(Math.random() * 800)}`;
  const children = [];
  const xvfb = spawn('Xvfb', [display, '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
  children.push(xvfb);
  await sleep(500);
  const home = mkdtempSync(join(tmpdir(), 'corvane-page-'));
  const port = await freePort();
  const env = {
    ...process.env,
    DISPLAY: display,
    HOME: home,
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_CONFIG_HOME: join(home, '.config'),
    ...extraEnv,
  };
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  children.push(driver);
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 100; i++) {
    try {
      await request(base, 'GET', '/status');
      break;
    } catch {
      await sleep(50);
    }
  }
  let session = null;
  const api = {
    home,
    env,
    async open(binary, args = [], browserName) {
      const always = { 'webkitgtk:browserOptions': { binary, args } };
      if (browserName) always.browserName = browserName;
      session = (await request(base, 'POST', '/session', { capabilities: { alwaysMatch: always } })).sessionId;
      return session;
    },
    call: (method, path, body) => request(base, method, `/session/${session}${path}`, body),
    run: (script, ...args) => api.call('POST', '/execute/sync', { script, args }),
    runAsync: (script, ...args) => api.call('POST', '/execute/async', { script, args }),
    async close() {
      if (session) await request(base, 'DELETE', `/session/${session}`).catch(() => {});
      for (const c of children.reverse()) c.kill('SIGTERM');
    },
  };
  return api;
}
