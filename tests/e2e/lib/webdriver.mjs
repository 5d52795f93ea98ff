// A minimal client of the W3C WebDriver protocol over node's fetch: only the commands
// the end-to-end tests use.

export class WebDriverError extends Error {
  constructor(status, value) {
    super(`${value?.error ?? status}: ${value?.message ?? ''}`);
    this.status = status;
    this.value = value;
  }
}

export async function request(base, method, path, body, { timeoutMs = 30000 } = {}) {
  const res = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  });
  const json = await res.json().catch(() => ({}));
  if (!res.ok) throw new WebDriverError(res.status, json.value);
  return json.value;
}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
    this.prefix = `/session/${id}`;
  }

  static async create(base, capabilities, { timeoutMs = 15000 } = {}) {
    const value = await request(base, 'POST', '/session', { capabilities }, { timeoutMs });
    return new Session(base, value.sessionId);
  }

  cmd(method, path, body, opts) {
    return request(this.base, method, this.prefix + path, body, opts);
  }

  // Runs `script` (a function body; `arguments` holds `args`) and returns its value.
  execute(script, args = []) {
    return this.cmd('POST', '/execute/sync', { script, args });
  }

  // As execute, with the completion callback as the last element of `arguments`.
  executeAsync(script, args = [], { timeoutMs = 30000 } = {}) {
    return this.cmd('POST', '/execute/async', { script, args }, { timeoutMs: timeoutMs + 5000 });
  }

  setScriptTimeout(ms) {
    return this.cmd('POST', '/timeouts', { script: ms });
  }

  title() { return this.cmd('GET', '/title'); }
  url() { return this.cmd('GET', '/url'); }
  windowRect() { return this.cmd('GET', '/window/rect'); }
  closeWindow() { return this.cmd('DELETE', '/window'); }

  async find(css) {
    const v = await this.cmd('POST', '/element', { using: 'css selector', value: css });
    return Object.values(v)[0];
  }
  async findAll(css) {
    const v = await this.cmd('POST', '/elements', { using: 'css selector', value: css });
    return v.map((e) => Object.values(e)[0]);
  }
  click(el) { return this.cmd('POST', `/element/${el}/click`, {}); }
  text(el) { return this.cmd('GET', `/element/${el}/text`); }
  rect(el) { return this.cmd('GET', `/element/${el}/rect`); }
  sendKeys(el, text) { return this.cmd('POST', `/element/${el}/value`, { text }); }

  // PNG bytes of the whole window.
  async screenshot() {
    return Buffer.from(await this.cmd('GET', '/screenshot'), 'base64');
  }

  delete({ timeoutMs = 10000 } = {}) {
    return request(this.base, 'DELETE', this.prefix, undefined, { timeoutMs });
  }
}
