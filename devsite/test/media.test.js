import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { killLeftovers, startDevsite } from '../test-support/devsite.js';

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'devsite-media-'));
const clip = Buffer.from(Array.from({ length: 100 }, (_, i) => i));
let devsite;
before(async () => {
  fs.writeFileSync(path.join(folder, 'clip.mp4'), clip);
  fs.writeFileSync(path.join(folder, 'otro.mp4'), clip);
  devsite = await startDevsite(['--media-dir', folder]);
});
after(() => {
  killLeftovers();
  fs.rmSync(folder, { recursive: true, force: true });
});

const bytes = async (response) => Buffer.from(await response.arrayBuffer());

test('a clip is served whole or by the byte range a player asks for', async () => {
  const whole = await fetch(`${devsite.url}/pruebas/medios/clip.mp4`);
  assert.equal(whole.status, 200);
  assert.equal(whole.headers.get('content-type'), 'video/mp4');
  assert.equal(whole.headers.get('accept-ranges'), 'bytes');
  assert.deepEqual(await bytes(whole), clip);
  for (const [range, start, end] of [['bytes=10-19', 10, 19], ['bytes=90-', 90, 99], ['bytes=-5', 95, 99], ['bytes=95-500', 95, 99]]) {
    const part = await fetch(`${devsite.url}/pruebas/medios/clip.mp4`, { headers: { Range: range } });
    assert.equal(part.status, 206, range);
    assert.equal(part.headers.get('content-range'), `bytes ${start}-${end}/100`);
    assert.deepEqual(await bytes(part), clip.subarray(start, end + 1));
  }
  const past = await fetch(`${devsite.url}/pruebas/medios/clip.mp4`, { headers: { Range: 'bytes=100-' } });
  assert.equal(past.status, 416);
  assert.equal(past.headers.get('content-range'), 'bytes */100');
});

test('only the listed clips are served, and nothing outside the folder', async () => {
  for (const name of ['otro.mp4', 'clip-fragmentado.mp4', '..%2Fclip.mp4', '%2E%2E']) {
    const response = await fetch(`${devsite.url}/pruebas/medios/${name}`);
    assert.equal(response.status, 404, name);
  }
  const without = await startDevsite();
  try {
    assert.equal((await fetch(`${without.url}/pruebas/medios/clip.mp4`)).status, 404);
  } finally {
    await without.stop();
  }
});

