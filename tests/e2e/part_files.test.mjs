// A download's part file in the real app: it goes when the window closes mid-download,
// and one that a killed app left is removed by the next download of that file.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { makeHome, removeTree, startApp, waitFor } from './lib/app.mjs';
import { catalogueAvailable, startCatalogue } from './lib/catalogue.mjs';

const FILE = 'desert_haulers_map_pack.scs';  // the stand-in's name for mod 1's file

describe('part files of downloads', { concurrency: false, skip: !catalogueAvailable() && 'stand-in catalogue not built' }, () => {
  let catalogue, home;
  const folder = () => path.join(home, 'tavorin', 'mods', '1');
  const names = () => (fs.existsSync(folder()) ? fs.readdirSync(folder()).sort() : []);
  const parts = () => names().filter((n) => n.includes('.corvane-part-'));
  // Bytes written to the part files so far, whether a part is a file or a folder holding one.
  const partBytes = () => parts().reduce((sum, n) => {
    const p = path.join(folder(), n);
    const st = fs.statSync(p, { throwIfNoEntry: false });
    if (!st) return sum;
    if (st.isFile()) return sum + st.size;
    return sum + fs.readdirSync(p).reduce((s, f) => s + (fs.statSync(path.join(p, f), { throwIfNoEntry: false })?.size ?? 0), 0);
  }, 0);

  // Starts a slow download of mod 1 in the page and waits until its bytes reach the disk.
  async function startSlowDownload(app) {
    await catalogue.reset();
    await catalogue.control({ path: '/api/download.php', file_size: 4 << 20, chunk_size: 16384, chunk_delay_ms: 40 });
    const apiKey = await app.session.execute('return window.__CORVANE__.settings.apiKey');
    await app.session.execute(`
      window.__CORVANE__.postMessage({ cmd: 'download_mod', callback: 1, error: 2, modId: 1, apiKey: arguments[0],
        modName: 'Desert Haulers', modDescription: 'Roads', modAuthor: 'marta_k', modCategory: 'American Truck Simulator',
        modCategoryColor: '#e67e22', modCategoryIcon: 'fas fa-truck' });`, [apiKey]);
    await waitFor('the part file to grow', () => partBytes() > 100000, { timeoutMs: 20000 });
  }

  before(async () => {
    catalogue = await startCatalogue();
    home = makeHome();
  });
  after(async () => {
    await catalogue?.stop();
    if (home) removeTree(home);
  });

  test('closing the window mid-download removes the part file', async () => {
    const app = await startApp({ home, env: catalogue.appEnv() });
    try {
      await startSlowDownload(app);
      assert.equal(await app.closeWindow(), 0);
      assert.deepEqual(names(), [], 'nothing is left in the download folder');
    } finally {
      await app.stop();
    }
  });

  test('the part file of a killed app is removed by the next download of that file', async () => {
    const killed = await startApp({ home, env: catalogue.appEnv() });
    try {
      await startSlowDownload(killed);
      process.kill(killed.pid(), 'SIGKILL');
      await killed.waitForExit();
    } finally {
      await killed.stop();
    }
    assert.equal(parts().length, 1, `left by the kill: ${names()}`);

    const app = await startApp({ home, env: catalogue.appEnv() });
    try {
      await catalogue.reset();
      await catalogue.control({ path: '/api/download.php', file_size: 5000 });
      const apiKey = await app.session.execute('return window.__CORVANE__.settings.apiKey');
      const reply = await app.invoke('download_mod', {
        modId: 1, apiKey, modName: 'Desert Haulers', modDescription: 'Roads', modAuthor: 'marta_k',
        modCategory: 'American Truck Simulator', modCategoryColor: '#e67e22', modCategoryIcon: 'fas fa-truck',
      });
      assert.deepEqual(reply, { ok: true, value: path.join(folder(), FILE) });
      assert.deepEqual(names(), [FILE]);
      assert.equal(fs.statSync(path.join(folder(), FILE)).size, 5000);
    } finally {
      await app.stop();
    }
  });
});
