// Starts the real `corvane` under WebKitWebDriver on a private Xvfb display, with its
// own HOME and XDG folders and CORVANE_AUTOMATION=1, and drives it through WebDriver.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { freePort, sleep, start, stop, stopPid, waitFor } from './processes.mjs';
import { request, Session } from './webdriver.mjs';
import { startXvfb } from './xvfb.mjs';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const artifactsDir = path.join(repoRoot, 'artifacts', 'e2e');

export function buildDir() {
  return path.resolve(process.env.CORVANE_BUILD_DIR ?? path.join(repoRoot, 'build'));
}

export const appBinary = () => path.join(buildDir(), 'src', 'main', 'corvane');

// Folders of one user: pass the same `home` to a second startApp to see a restart.
export function makeHome() {
  const root = fs.mkdtempSync('/tmp/corvane-e2e-home-');
  for (const d of ['.local/share', '.cache', '.config', 'run']) fs.mkdirSync(path.join(root, d), { recursive: true, mode: 0o700 });
  return root;
}

// WebKit's helper processes may still write for a moment after the app has gone; a
// folder left in /tmp is not worth failing a test for.
export function removeTree(dir) {
  try {
    fs.rmSync(dir, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  } catch (e) {
    console.error(`could not remove ${dir}: ${e.message}`);
  }
}

function shellQuote(s) {
  return `'${s.replaceAll("'", "'\\''")}'`;
}

// The driver starts `binary` itself and tells us nothing about it; this wrapper records
// the app's PID (for teardown) and its exit status (for the tests).
// It also notes the moment of exec (nanoseconds since the epoch) for start-up timing.
function writeWrapper(runDir, binary) {
  const wrapper = path.join(runDir, 'corvane.sh');
  fs.writeFileSync(wrapper, `#!/bin/sh
date +%s%N > ${shellQuote(path.join(runDir, 'app.start'))}
${shellQuote(binary)} &
pid=$!
echo $pid > ${shellQuote(path.join(runDir, 'app.pid'))}
wait $pid
status=$?
echo $status > ${shellQuote(path.join(runDir, 'app.status'))}
exit $status
`, { mode: 0o755 });
  return wrapper;
}

export class App {
  constructor({ session, driver, xvfb, runDir, home, ownHome, base }) {
    Object.assign(this, { session, driver, xvfb, runDir, home, ownHome, base });
    this.sessionOpen = true;
  }

  get display() { return this.xvfb.display; }
  // Everything the driver and the app wrote to standard output and error.
  output() { return this.driver.output; }

  async waitForOutput(pattern, { timeoutMs = 10000 } = {}) {
    return waitFor(`output ${pattern}`, () => pattern.test(this.output()), { timeoutMs });
  }

  pid() {
    try { return Number(fs.readFileSync(path.join(this.runDir, 'app.pid'), 'utf8')); } catch { return 0; }
  }

  // When the driver started the app, in milliseconds since the epoch (the page's clock).
  startedAt() {
    try { return Number(fs.readFileSync(path.join(this.runDir, 'app.start'), 'utf8')) / 1e6; } catch { return 0; }
  }

  exitStatus() {
    try { return Number(fs.readFileSync(path.join(this.runDir, 'app.status'), 'utf8')); } catch { return null; }
  }

  async waitForExit({ timeoutMs = 10000 } = {}) {
    await waitFor('the app to exit', () => this.exitStatus() !== null, { timeoutMs });
    return this.exitStatus();
  }

  async waitForPage({ timeoutMs = 15000, ready = 'typeof window.__CORVANE__ === "object"' } = {}) {
    await waitFor('the page', () => this.session.execute(
      `return document.readyState === "complete" && (${ready})`), { timeoutMs });
  }

  // Invokes a command the way the page does; resolves {ok, value}.
  invoke(cmd, args = {}, { timeoutMs = 30000 } = {}) {
    return this.session.executeAsync(`
      const [cmd, args, done] = arguments;
      const draw = () => crypto.getRandomValues(new Uint32Array(1))[0];
      const ok = draw(), err = draw();
      const settle = (result) => { delete window['_' + ok]; delete window['_' + err]; done(result); };
      Object.defineProperty(window, '_' + ok, { configurable: true, value: (v) => settle({ ok: true, value: v }) });
      Object.defineProperty(window, '_' + err, { configurable: true, value: (v) => settle({ ok: false, value: v }) });
      window.__CORVANE__.postMessage({ ...args, cmd, callback: ok, error: err });
    `, [cmd, args], { timeoutMs });
  }

  // Subscribes to `event`; what arrives is collected in the page (see events()).
  async listen(event) {
    const handler = await this.session.execute(`
      const [event] = arguments;
      window.__e2eEvents ??= {};
      window.__e2eEvents[event] ??= [];
      const id = crypto.getRandomValues(new Uint32Array(1))[0];
      window['_' + id] = (e) => window.__e2eEvents[event].push(e);
      return id;
    `, [event]);
    const r = await this.invoke('plugin:event|listen', { event, target: null, handler });
    if (!r.ok) throw new Error(`listen ${event}: ${r.value}`);
    return r.value;
  }

  events(event) {
    return this.session.execute('return (window.__e2eEvents ?? {})[arguments[0]] ?? []', [event]);
  }

  // Waits two frames so that the picture shows the latest state, then saves the window.
  // Without GL compositing (a machine without a GPU) WebKit takes the picture only after
  // the view's next paint, and an idle page does not paint: a dot of 1% black that changes
  // every frame keeps it painting until the picture is taken.
  async screenshot(name) {
    await this.session.executeAsync(`
      const done = arguments[0];
      const dot = document.body.appendChild(document.createElement('div'));
      dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none';
      let n = 0;
      const tick = () => {
        if (!dot.isConnected) return;
        dot.style.background = n++ % 2 ? '#00000003' : '#00000002';
        requestAnimationFrame(tick);
      };
      window.__e2eShotDot = dot;
      requestAnimationFrame(() => requestAnimationFrame(() => { tick(); done(); }));`);
    let png;
    try {
      png = await this.session.screenshot();
    } finally {
      await this.session.execute('window.__e2eShotDot?.remove()').catch(() => {});
    }
    fs.mkdirSync(artifactsDir, { recursive: true });
    const file = path.join(artifactsDir, `${name}.png`);
    fs.writeFileSync(file, png);
    return file;
  }

  // Closes the window the way ending a session does; resolves with the exit status.
  async closeWindow() {
    await this.session.closeWindow().catch(() => {});
    return this.waitForExit();
  }

  async stop() {
    if (this.sessionOpen) {
      this.sessionOpen = false;
      await this.session.delete().catch(() => {});
    }
    await stopPid(this.pid());
    await stop(this.driver);
    await this.xvfb.stop();
    removeTree(this.runDir);
    if (this.ownHome && !process.env.CORVANE_E2E_KEEP) removeTree(this.home);
  }
}

// Options: env (added to the app's environment), home (from makeHome(), kept by the
// caller), binary (default: <build>/src/main/corvane), browserName (the name the binary
// gives WebDriver), ready (a script expression: the page counts as loaded when it holds;
// null: do not wait for the page), cpus (a taskset list: the driver, the app and its web
// processes run on those cores only).
export async function startApp({ env = {}, home, binary = appBinary(), browserName = 'corvane',
  ready = undefined, cpus } = {}) {
  if (!fs.existsSync(binary)) throw new Error(`no app at ${binary}`);
  const ownHome = !home;
  home ??= makeHome();
  const runDir = fs.mkdtempSync('/tmp/corvane-e2e-run-');
  const wrapper = writeWrapper(runDir, binary);
  const xvfb = await startXvfb();
  let driver;
  try {
    const port = await freePort();
    const base = `http://127.0.0.1:${port}`;
    const driverArgs = [`--port=${port}`];
    driver = start(cpus ? 'taskset' : 'WebKitWebDriver', cpus ? ['-c', cpus, 'WebKitWebDriver', ...driverArgs] : driverArgs, {
      env: {
        PATH: process.env.PATH,
        LANG: 'C.UTF-8',
        DISPLAY: xvfb.display,
        HOME: home,
        XDG_DATA_HOME: path.join(home, '.local/share'),
        XDG_CACHE_HOME: path.join(home, '.cache'),
        XDG_CONFIG_HOME: path.join(home, '.config'),
        XDG_RUNTIME_DIR: path.join(home, 'run'),
        CORVANE_AUTOMATION: '1',
        // Mesa's shader cache is written by the web processes as they wind down, which
        // races the removal of the home folder.
        MESA_SHADER_CACHE_DISABLE: 'true',
        ...env,
      },
    });
    await waitFor('WebKitWebDriver', () => request(base, 'GET', '/status', undefined, { timeoutMs: 1000 }).then((v) => v.ready), { timeoutMs: 10000 });
    const session = await Session.create(base, {
      alwaysMatch: {
        browserName,
        'webkitgtk:browserOptions': { binary: wrapper, args: [] },
      },
    }, { timeoutMs: 15000 }).catch((e) => {
      throw new Error(`new session failed (${e.message}); app and driver said:\n${driver.output}`);
    });
    const app = new App({ session, driver, xvfb, runDir, home, ownHome, base });
    if (ready !== null) await app.waitForPage(ready ? { ready } : {}).catch(async (e) => {
      await app.stop();
      throw new Error(`${e.message}; output:\n${driver.output}`);
    });
    return app;
  } catch (e) {
    try { await stopPid(Number(fs.readFileSync(path.join(runDir, 'app.pid'), 'utf8'))); } catch {}
    await stop(driver);
    await xvfb.stop();
    removeTree(runDir);
    throw e;
  }
}

export { sleep, waitFor };
