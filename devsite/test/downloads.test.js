import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';
import { killLeftovers, postJson, startDevsite } from '../test-support/devsite.js';

let devsite;
let url;
let folder;
const artefact = Buffer.alloc(100_000, 7);
before(async () => {
  devsite = await startDevsite();
  url = devsite.url;
  folder = mkdtempSync(join(tmpdir(), 'descargas-'));
  writeFileSync(join(folder, 'latest.json'), '{"version":"0.2.0","url":"x","signature":"y"}');
  writeFileSync(join(folder, 'app.tar.gz'), artefact);
});
after(() => {
  killLeftovers();
  rmSync(folder, { recursive: true, force: true });
});
beforeEach(() => postJson(`${url}/__dev/reset`, {}));

const release = (body) => postJson(`${url}/__dev/descargas`, body);

// The raw answer, also when the server cuts it.
function download(path) {
  return new Promise((resolve) => {
    http.get(`${url}${path}`, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      const done = (complete) => resolve({ status: res.statusCode, complete, body: Buffer.concat(chunks) });
      res.on('end', () => done(true));
      res.on('error', () => done(false));
      res.on('aborted', () => done(false));
    });
  });
}

describe('downloads', { timeout: 20_000 }, () => {
  test('offers the current version by default and nothing on request', async () => {
    const manifest = await (await fetch(`${url}/descargas/latest.json`)).json();
    assert.equal(manifest.version, '0.1.1');
    await release({ nothing: true });
    assert.equal((await fetch(`${url}/descargas/latest.json`)).status, 204);
    await postJson(`${url}/__dev/reset`, {});
    assert.equal((await fetch(`${url}/descargas/latest.json`)).status, 200);
  });

  test('serves a release folder, whole, tampered or cut', async () => {
    assert.equal((await release({ folder })).status, 200);
    assert.equal((await (await fetch(`${url}/descargas/latest.json`)).json()).version, '0.2.0');
    const whole = await download('/descargas/app.tar.gz');
    assert.deepEqual([whole.status, whole.complete, whole.body.equals(artefact)], [200, true, true]);

    await release({ folder, tamper: ['app.tar.gz'] });
    const tampered = await download('/descargas/app.tar.gz');
    assert.equal(tampered.body.length, artefact.length);
    assert.equal(tampered.body.compare(artefact) !== 0, true);

    await release({ folder, cut: ['app.tar.gz'] });
    const cut = await download('/descargas/app.tar.gz');
    assert.equal(cut.complete, false);
    assert.ok(cut.body.length < artefact.length);
  });

  test('names outside the folder are not found, and bad settings are refused', async () => {
    await release({ folder });
    for (const path of ['/descargas/..%2Fetc', '/descargas/.hidden', '/descargas/missing.deb']) {
      assert.equal((await fetch(`${url}${path}`)).status, 404, path);
    }
    for (const body of [{ folder: 'relative' }, { nothing: 1 }, { tamper: 'x' }, { chunkDelayMs: -1 }, []]) {
      assert.equal((await release(body)).status, 400, JSON.stringify(body));
    }
  });
});
