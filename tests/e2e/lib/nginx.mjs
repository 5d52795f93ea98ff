// nginx (Debian's nginx-light) on loopback over TLS, in a folder of its own: a server we did
// not write, fast enough never to be the bottleneck. Fixed replies come from files under
// `root`; `locations` is extra nginx configuration inside the server block.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { removeTree } from './app.mjs';
import { freePort, start, stop, waitFor } from './processes.mjs';

export class Nginx {
  constructor(child, dir, port) {
    Object.assign(this, { child, dir, port });
    this.url = `https://127.0.0.1:${port}`;
    this.root = path.join(dir, 'www');
    this.certFile = path.join(dir, 'cert.pem');
  }

  // The environment that points the app at this server and makes it trust it.
  appEnv() {
    return { CORVANE_CATALOGUE_URL: this.url, SSL_CERT_FILE: this.certFile };
  }

  pid() { return this.child.pid; }

  async stop() {
    await stop(this.child);
    removeTree(this.dir);
  }
}

// Options: files ({path under the root: text, Buffer, or {link: existing file}}),
// locations (nginx text), cpus (a taskset list such as '0-2'), workers.
export async function startNginx({ files = {}, locations = '', cpus, workers = 1 } = {}) {
  const dir = fs.mkdtempSync('/tmp/corvane-nginx-');
  fs.chmodSync(dir, 0o755); // nginx's workers read the files as another user
  const www = path.join(dir, 'www');
  fs.mkdirSync(path.join(dir, 'logs'), { recursive: true });
  for (const [rel, content] of Object.entries(files)) {
    const file = path.join(www, rel);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    if (typeof content === 'object' && !Buffer.isBuffer(content)) fs.symlinkSync(content.link, file);
    else fs.writeFileSync(file, content);
  }
  fs.mkdirSync(www, { recursive: true });
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', path.join(dir, 'key.pem'),
    '-out', path.join(dir, 'cert.pem'), '-days', '2', '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1,DNS:localhost'], { stdio: 'ignore' });
  const port = await freePort();
  fs.writeFileSync(path.join(dir, 'nginx.conf'), `daemon off; worker_processes ${workers}; pid ${dir}/nginx.pid;
error_log ${dir}/logs/error.log;
events { worker_connections 4096; }
http {
  default_type application/json; sendfile on; tcp_nopush on;
  keepalive_requests 100000;
  access_log off;
  server {
    listen 127.0.0.1:${port} ssl; ssl_certificate ${dir}/cert.pem; ssl_certificate_key ${dir}/key.pem;
    root ${www}; disable_symlinks off;
    ${locations}
  }
}
`);
  const cmd = cpus ? ['taskset', ['-c', cpus, 'nginx', '-c', path.join(dir, 'nginx.conf'), '-p', dir]]
    : ['nginx', ['-c', path.join(dir, 'nginx.conf'), '-p', dir]];
  const child = start(...cmd);
  try {
    await waitFor('nginx', () => {
      if (child.exitCode !== null) throw new Error(`nginx ended: ${child.output}`);
      return fs.existsSync(path.join(dir, 'nginx.pid'));
    }, { timeoutMs: 10000 });
  } catch (e) {
    await stop(child);
    removeTree(dir);
    throw e;
  }
  return new Nginx(child, dir, port);
}
