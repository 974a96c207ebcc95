import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { getText, killLeftovers, startDevsite } from '../test-support/devsite.js';

let devsite;
before(async () => {
  devsite = await startDevsite();
});
after(killLeftovers);

const BELL = '<button id="bell" type="button" aria-label="Notificaciones, 0 sin leer"';
const NAV_PATHS = ['/inicio', '/mensajes', '/directo', '/recompensas', '/cuenta/suscripcion', '/ayuda'];

function assertSiteHtml(response, body) {
  assert.equal(response.headers.get('content-type'), 'text/html; charset=utf-8');
  assert.equal(response.headers.get('cache-control'), 'no-store');
  assert.match(body, /^<!DOCTYPE html>\n<html lang="es">/);
  assert.match(body, /<a class="brand" href="\/">VESPERIA<\/a>/);
  assert.ok(body.includes(BELL), 'bell button with its unread count');
  assert.match(body, /<span class="badge">0<\/span>/);
}

describe('pages', { timeout: 20_000 }, () => {
  const pages = [
    { path: '/', text: 'En directo ahora' },
    { path: '/inicio', text: '<h1>Inicio</h1>' },
    { path: '/mensajes', text: 'Conversaciones' },
    { path: '/recompensas', text: '<h1>Recompensas</h1>' },
    { path: '/cuenta/suscripcion', text: 'Tu suscripción' },
    { path: '/ayuda', text: 'Centro de ayuda' },
    { path: '/noches/4711', text: '<span id="night-id">4711</span>' },
    { path: '/noches/0', text: '<span id="night-id">0</span>' },
    { path: '/directo', text: 'Pantalla completa' },
  ];
  for (const { path, text } of pages) {
    test(`${path} answers 200 with the shared Spanish layout`, async () => {
      const { response, body } = await getText(`${devsite.url}${path}`);
      assert.equal(response.status, 200);
      assertSiteHtml(response, body);
      assert.ok(body.includes(text), `expected ${text}`);
      for (const navPath of NAV_PATHS) assert.ok(body.includes(`href="${navPath}"`), `nav link ${navPath}`);
    });
  }

  test('/mensajes shows conversations by default and friend requests with ?tab=solicitudes', async () => {
    const plain = (await getText(`${devsite.url}/mensajes`)).body;
    assert.match(plain, /id="tab-conversaciones"[^>]*aria-selected="true"/);
    assert.match(plain, /id="panel-conversaciones"/);
    assert.doesNotMatch(plain, /Aceptar/);

    const requests = (await getText(`${devsite.url}/mensajes?tab=solicitudes`)).body;
    assert.match(requests, /id="tab-solicitudes"[^>]*aria-selected="true"/);
    assert.match(requests, /id="tab-conversaciones"[^>]*aria-selected="false"/);
    assert.match(requests, /id="panel-solicitudes"/);
    assert.match(requests, /amistades en común[\s\S]*Aceptar/);
  });

  test('/directo has a player with a video, a full-screen button and reports full-screen changes', async () => {
    const { body } = await getText(`${devsite.url}/directo`);
    assert.match(body, /<div id="player">\s*<video\b/);
    assert.match(body, /<button id="fullscreen"[^>]*>Pantalla completa<\/button>/);
    assert.match(body, /player\.requestFullscreen/);
    assert.match(body, /'fullscreenchange'/);
    assert.match(body, /fetch\('\/__dev\/event'/);
    assert.match(body, /#player:fullscreen \{ background: #003040;/);
  });

  test('HEAD answers like GET without a body; other methods get 405 with Allow', async () => {
    const head = await getText(`${devsite.url}/ayuda`, { method: 'HEAD' });
    assert.equal(head.response.status, 200);
    assert.equal(head.body, '');

    const post = await getText(`${devsite.url}/ayuda`, { method: 'POST', body: 'x' });
    assert.equal(post.response.status, 405);
    assert.equal(post.response.headers.get('allow'), 'GET, HEAD');
  });
});

describe('unknown paths', { timeout: 20_000 }, () => {
  for (const path of ['/nada', '/noches/abc', '/noches/', '/noches/12/extra', '/mensajes/otra', '/INICIO']) {
    test(`${path} answers a Spanish 404 page`, async () => {
      const { response, body } = await getText(`${devsite.url}${path}`);
      assert.equal(response.status, 404);
      assertSiteHtml(response, body);
      assert.match(body, /Página no encontrada/);
    });
  }
});

// Reads an ICO the way a decoder would and returns its one image's pixels (BGRA, bottom-up).
function parseIco(bytes) {
  assert.equal(bytes.readUInt16LE(0), 0, 'reserved');
  assert.equal(bytes.readUInt16LE(2), 1, 'type icon');
  assert.equal(bytes.readUInt16LE(4), 1, 'one image');
  const entry = {
    width: bytes[6] || 256,
    height: bytes[7] || 256,
    bitCount: bytes.readUInt16LE(12),
    size: bytes.readUInt32LE(14),
    offset: bytes.readUInt32LE(18),
  };
  assert.equal(entry.offset + entry.size, bytes.length, 'image fills the rest of the file');
  const image = bytes.subarray(entry.offset);
  assert.equal(image.readUInt32LE(0), 40, 'BITMAPINFOHEADER');
  assert.equal(image.readInt32LE(4), entry.width);
  assert.equal(image.readInt32LE(8), entry.height * 2, 'colour and mask rows');
  assert.equal(image.readUInt16LE(14), entry.bitCount);
  assert.equal(image.readUInt32LE(16), 0, 'uncompressed');
  const pixelBytes = entry.width * entry.height * (entry.bitCount / 8);
  const maskBytes = Math.ceil(entry.width / 32) * 4 * entry.height;
  assert.equal(entry.size, 40 + pixelBytes + maskBytes);
  return { ...entry, pixels: image.subarray(40, 40 + pixelBytes) };
}

test('/favicon.ico is a valid 16×16 icon', { timeout: 20_000 }, async () => {
  const response = await fetch(`${devsite.url}/favicon.ico`);
  assert.equal(response.status, 200);
  assert.equal(response.headers.get('content-type'), 'image/x-icon');
  const icon = parseIco(Buffer.from(await response.arrayBuffer()));
  assert.equal(icon.width, 16);
  assert.equal(icon.height, 16);
  assert.equal(icon.bitCount, 32);
  const alphaAt = (x, y) => icon.pixels[((15 - y) * 16 + x) * 4 + 3];
  assert.equal(alphaAt(8, 8), 255, 'opaque in the middle');
  assert.equal(alphaAt(0, 0), 0, 'rounded corner is transparent');
});
