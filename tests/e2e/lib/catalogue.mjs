// The stand-in catalogue (tools/catalogue): HTTPS on loopback with a self-signed
// certificate. Tests that need it skip while its binary is not built.
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';

import { buildDir, removeTree } from './app.mjs';
import { start, stop, waitFor } from './processes.mjs';

export const catalogueBinary = () => path.join(buildDir(), 'tools', 'catalogue', 'corvane-catalogue');
export const catalogueAvailable = () => fs.existsSync(catalogueBinary());

export class Catalogue {
  constructor(child, stateDir, port, host) {
    this.child = child;
    this.stateDir = stateDir;
    this.port = port;
    this.host = host;
    // An IPv6 literal stands in brackets in an address.
    this.url = `https://${host.includes(':') ? `[${host}]` : host}:${port}`;
    this.certFile = path.join(stateDir, 'cert.pem');
    this.ca = fs.readFileSync(this.certFile);
  }

  // The environment that points the app at this catalogue and makes it trust it.
  appEnv() {
    return { CORVANE_CATALOGUE_URL: this.url, SSL_CERT_FILE: this.certFile };
  }

  // One request to the catalogue; resolves {status, headers, body (Buffer)}.
  request(method, target, body) {
    return new Promise((resolve, reject) => {
      const data = body === undefined ? undefined : Buffer.from(typeof body === 'string' ? body : JSON.stringify(body));
      const req = https.request({
        host: this.host, port: this.port, path: target, method, ca: this.ca,
        headers: data ? { 'content-type': 'application/json', 'content-length': data.length } : {},
      }, (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
      });
      req.on('error', reject);
      req.setTimeout(15000, () => req.destroy(new Error('catalogue request timed out')));
      req.end(data);
    });
  }

  // Fault switches: see tools/catalogue/README.md.
  control(rule) { return this.request('POST', '/__control', rule); }
  reset() { return this.request('POST', '/__control/reset', {}); }
  async log() { return JSON.parse((await this.request('GET', '/__control/log')).body.toString()); }

  async stop() {
    await stop(this.child);
    removeTree(this.stateDir);
  }
}

// Options: args (extra command-line arguments, e.g. ['--max-file-size', '1048576']);
// host, the loopback address it listens on ('::1' for IPv6; its certificate names
// 127.0.0.1, localhost and ::1).
export async function startCatalogue({ args = [], host = '127.0.0.1' } = {}) {
  const stateDir = fs.mkdtempSync('/tmp/corvane-e2e-catalogue-');
  const child = start(catalogueBinary(), ['--state', stateDir, '--port', '0', '--host', host, ...args]);
  const portFile = path.join(stateDir, 'port');
  try {
    const port = await waitFor('the catalogue', () => {
      if (child.exitCode !== null) throw new Error(`catalogue ended: ${child.output}`);
      const text = fs.existsSync(portFile) ? fs.readFileSync(portFile, 'utf8') : '';
      return /^\d+\s*$/.test(text) ? Number(text) : 0;
    }, { timeoutMs: 15000 });
    // The file may have been caught mid-write; a second look settles it.
    await new Promise((r) => setTimeout(r, 100));
    const settled = Number(fs.readFileSync(portFile, 'utf8')) || port;
    return new Catalogue(child, stateDir, settled, host);
  } catch (e) {
    await stop(child);
    throw new Error(`${e.message}\n${child.output}`);
  }
}
