// download_mod in the real app against the stand-in catalogue: the reply, the file,
// the progress events as the page receives them, and the end-of-download event.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { makeHome, startApp, waitFor } from './lib/app.mjs';
import { catalogueAvailable, startCatalogue } from './lib/catalogue.mjs';

const FILE = 'desert_haulers_map_pack.scs';  // the stand-in's name for mod 1's file

describe('a download in the real app', { skip: !catalogueAvailable() && 'stand-in catalogue not built' }, () => {
  let app, catalogue, home, apiKey;

  const args = (modId) => ({
    modId, apiKey, modName: 'Desert Haulers', modDescription: 'Roads', modAuthor: 'marta_k',
    modCategory: 'American Truck Simulator', modCategoryColor: '#e67e22', modCategoryIcon: 'fas fa-truck',
  });

  before(async () => {
    catalogue = await startCatalogue();
    home = makeHome();
    app = await startApp({ home, env: catalogue.appEnv() });
    apiKey = await app.session.execute('return window.__CORVANE__.settings.apiKey');
    await app.listen('download-progress');
    await app.listen('download-complete');
  });
  after(async () => {
    await app?.stop();
    await catalogue?.stop();
    if (home) fs.rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  });

  test('answers with the saved path after one progress event per chunk', async () => {
    const size = 3 * 1024 * 1024;
    await catalogue.reset();
    await catalogue.control({ path: '/api/download.php', file_size: size, chunk_size: 65536, chunk_delay_ms: 2 });
    const reply = await app.invoke('download_mod', args(1));
    const file = path.join(home, 'tavorin', 'mods', '1', FILE);
    assert.deepEqual(reply, { ok: true, value: file });
    assert.equal(fs.statSync(file).size, size);

    const progress = (await app.events('download-progress')).map((e) => e.payload);
    assert.ok(progress.length >= 2, `${progress.length} events`);
    for (const p of progress) assert.deepEqual(Object.keys(p), ['modId', 'progress']);
    assert.ok(progress.every((p) => p.modId === 1));
    const percents = progress.map((p) => p.progress);
    assert.deepEqual(percents, [...percents].sort((a, b) => a - b));
    assert.equal(percents.at(-1), 100);
    assert.match(app.output(), /Download complete: Mod 1\n/);

    await waitFor('download-complete', async () => (await app.events('download-complete')).length === 1);
    assert.deepEqual((await app.events('download-complete'))[0].payload, { modId: 1 });

    const mods = await app.invoke('get_local_mods', {});
    assert.equal(mods.value.length, 1);
    assert.equal(mods.value[0].file_path, file);
    assert.equal(mods.value[0].version, '1.0');
  });

  test('a failed download is rejected with its text and still ends with download-complete', async () => {
    await catalogue.reset();
    await catalogue.control({ path: '/api/download.php', status: 500, body: 'boom' });
    const reply = await app.invoke('download_mod', args(2));
    assert.deepEqual(reply, { ok: false, value: 'Download failed: 500 Internal Server Error - boom' });
    await waitFor('download-complete', async () => (await app.events('download-complete')).length === 2);
    assert.deepEqual((await app.events('download-complete'))[1].payload, { modId: 2 });
  });
});
