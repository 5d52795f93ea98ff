// The catalogue's address in the forms a user may give it: the page's pictures come from
// the same host as the backend's requests, and the view trusts the catalogue's CA
// (SSL_CERT_FILE) only for that host, so both must reach the server.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { sleep, startApp } from './lib/app.mjs';
import { catalogueAvailable, startCatalogue } from './lib/catalogue.mjs';

describe('a catalogue on the IPv6 literal [::1]', { skip: !catalogueAvailable() && 'the catalogue is not built' }, () => {
  let app, catalogue;
  before(async () => {
    catalogue = await startCatalogue({ host: '::1' });
    app = await startApp({ env: catalogue.appEnv() });
  });
  after(async () => {
    await app?.stop();
    await catalogue?.stop();
  });

  test("the backend's requests and the page's pictures both reach it", async () => {
    assert.equal(catalogue.url, `https://[::1]:${catalogue.port}`);
    const info = await app.invoke('get_site_info', {});
    assert.equal(info.ok, true, `get_site_info: ${JSON.stringify(info.value)}`);

    // The Discover view's cards, each with its picture from the catalogue.
    const end = Date.now() + 20000;
    let pictures;
    for (;;) {
      pictures = await app.session.execute(`
        return [...document.querySelectorAll('.mod-card img')].map((i) => ({ complete: i.complete, width: i.naturalWidth }))`);
      if (pictures.length === 20 && pictures.every((p) => p.complete)) break;
      if (Date.now() > end) break;
      await sleep(100);
    }
    assert.equal(pictures.length, 20, 'twenty cards with a picture');
    assert.ok(pictures.every((p) => p.width > 0), `every picture loaded: ${JSON.stringify(pictures)}`);
    const served = (await catalogue.log()).filter((r) => r.target.startsWith('/images/mod-'));
    assert.ok(served.length >= 20, `the server saw the pictures' requests (${served.length})`);
  });
});
