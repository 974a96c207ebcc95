import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { getJson, getText, killLeftovers, postJson, startDevsite, waitUntilRecorded } from '../test-support/devsite.js';

let devsite;
let url;
before(async () => {
  devsite = await startDevsite();
  url = devsite.url;
});
after(killLeftovers);
beforeEach(() => postJson(`${url}/__dev/reset`, {}));

const answer = (override) => postJson(`${url}/__dev/answer`, override);

describe('request log', { timeout: 20_000 }, () => {
  test('records every site request, answered or not, and none under /__dev', async () => {
    const startedAt = Date.now();
    await fetch(`${url}/mensajes?tab=solicitudes&x=1`, { headers: { 'User-Agent': 'VesperiaTest/1.0' } });
    await fetch(`${url}/no-existe`, { headers: { 'User-Agent': 'VesperiaTest/1.0' } });
    await fetch(`${url}/favicon.ico`, { method: 'HEAD', headers: { 'User-Agent': 'VesperiaTest/1.0' } });
    await getJson(`${url}/__dev/events`);
    await fetch(`${url}/__dev/nothing-here`);
    const finishedAt = Date.now();

    const records = await getJson(`${url}/__dev/requests`);
    assert.deepEqual(
      records.map(({ time, ...rest }) => rest),
      [
        { method: 'GET', path: '/mensajes', search: '?tab=solicitudes&x=1', userAgent: 'VesperiaTest/1.0', address: '127.0.0.1' },
        { method: 'GET', path: '/no-existe', search: '', userAgent: 'VesperiaTest/1.0', address: '127.0.0.1' },
        { method: 'HEAD', path: '/favicon.ico', search: '', userAgent: 'VesperiaTest/1.0', address: '127.0.0.1' },
      ],
    );
    for (const { time } of records) assert.ok(Number.isInteger(time) && time >= startedAt && time <= finishedAt);
  });

  test('posted events are kept in order with the server time', async () => {
    assert.deepEqual(await postJson(`${url}/__dev/event`, { type: 'fullscreen', state: true }), {
      status: 200,
      body: { ok: true },
    });
    await postJson(`${url}/__dev/event`, { type: 'fullscreen', state: false, time: 1 });
    const events = await getJson(`${url}/__dev/events`);
    assert.deepEqual(
      events.map(({ type, state }) => ({ type, state })),
      [
        { type: 'fullscreen', state: true },
        { type: 'fullscreen', state: false },
      ],
    );
    assert.ok(events.every(({ time }) => time > 1));
  });

  test('events that are not a JSON object are refused', async () => {
    for (const body of ['{not json', '[1, 2]', 'null']) {
      const { status } = await postJson(`${url}/__dev/event`, body);
      assert.equal(status, 400, body);
    }
    assert.deepEqual(await getJson(`${url}/__dev/events`), []);
  });
});

describe('answer overrides', { timeout: 20_000 }, () => {
  test('status overrides answer that status with an empty body for that exact path only', async () => {
    for (const status of [204, 404, 500, 503]) {
      await answer({ path: '/ayuda', status });
      const { response, body } = await getText(`${url}/ayuda?con=consulta`);
      assert.equal(response.status, status);
      assert.equal(body, '');
    }
    assert.equal((await fetch(`${url}/ayuda/`)).status, 404, 'other paths keep their own answer');
    assert.equal((await fetch(`${url}/inicio`)).status, 200);

    await answer({ path: '/ayuda' });
    assert.equal((await fetch(`${url}/ayuda`)).status, 200, 'an override without effects removes it');
  });

  test('delayMs answers later, after requests that came in meanwhile', async () => {
    await answer({ path: '/ayuda', delayMs: 1000 });
    const delayed = getText(`${url}/ayuda`);
    await waitUntilRecorded(url, '/ayuda');
    const quick = getText(`${url}/recompensas`);
    const first = await Promise.race([delayed.then(() => 'delayed'), quick.then(() => 'quick')]);
    assert.equal(first, 'quick');

    const { response, body } = await delayed;
    assert.equal(response.status, 200);
    assert.match(body, /Centro de ayuda/);

    await answer({ path: '/inicio', delayMs: 10, status: 503 });
    assert.equal((await fetch(`${url}/inicio`)).status, 503);
  });

  test('hang keeps the request open until the client gives up', async () => {
    await answer({ path: '/directo', hang: true });
    await assert.rejects(fetch(`${url}/directo`, { signal: AbortSignal.timeout(300) }), { name: 'TimeoutError' });

    const records = await getJson(`${url}/__dev/requests`);
    assert.deepEqual(
      records.map(({ path }) => path),
      ['/directo'],
    );
    assert.equal((await fetch(`${url}/inicio`)).status, 200, 'the rest of the site still answers');
  });

  test('redirect sends the path elsewhere on the site', async () => {
    await answer({ path: '/', redirect: '/directo' });
    const response = await fetch(`${url}/`, { redirect: 'manual' });
    assert.equal(response.status, 302);
    assert.equal(response.headers.get('location'), '/directo');
    assert.match(await (await fetch(`${url}/`)).text(), /Pantalla completa/);
  });

  test('reset clears records, events and overrides', async () => {
    await answer({ path: '/inicio', status: 500 });
    await fetch(`${url}/inicio`);
    await postJson(`${url}/__dev/event`, { type: 'x' });

    assert.deepEqual(await postJson(`${url}/__dev/reset`, {}), { status: 200, body: { ok: true } });
    assert.deepEqual(await getJson(`${url}/__dev/requests`), []);
    assert.deepEqual(await getJson(`${url}/__dev/events`), []);
    assert.equal((await fetch(`${url}/inicio`)).status, 200);
  });

  const invalid = [
    { body: '{oops', why: 'not JSON' },
    { body: { status: 500 }, why: 'no path' },
    { body: { path: 'ayuda', status: 500 }, why: 'relative path' },
    { body: { path: '/__dev/reset', hang: true }, why: 'control path' },
    { body: { path: '/ayuda', status: 99 }, why: 'status too low' },
    { body: { path: '/ayuda', status: '500' }, why: 'status as text' },
    { body: { path: '/ayuda', delayMs: -5 }, why: 'negative delay' },
    { body: { path: '/ayuda', hang: 'yes' }, why: 'hang not boolean' },
    { body: { path: '/ayuda', redirect: 'https://example.com/' }, why: 'redirect off the site' },
  ];
  for (const { body, why } of invalid) {
    test(`refuses an override with ${why}`, async () => {
      const { status, body: reply } = await answer(body);
      assert.equal(status, 400);
      assert.equal(typeof reply.error, 'string');
      assert.equal((await fetch(`${url}/ayuda`)).status, 200);
    });
  }
});
