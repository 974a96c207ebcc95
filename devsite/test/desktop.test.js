// What the desktop app talks to: the signed-in user's state in every page, the site API its page
// bridge calls, the service worker and the call page.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { getJson, getText, killLeftovers, postJson, startDevsite } from '../test-support/devsite.js';

let url;
before(async () => {
  url = (await startDevsite()).url;
});
after(killLeftovers);
beforeEach(() => postJson(`${url}/__dev/reset`, {}));

const CALL_ID = '0f8e2a7c-5b1d-4c3e-9a6f-2d4b8c1e7a90';

// The state a page was rendered with, as its site script reads it.
async function pageViewer(path = '/ayuda') {
  const { body } = await getText(`${url}${path}`);
  const state = /<script type="application\/json" id="viewer-state">([^<]*)<\/script>/.exec(body);
  assert.ok(state, 'viewer state in the page');
  return { body, viewer: JSON.parse(state[1]) };
}

describe('the signed-in user', { timeout: 20_000 }, () => {
  test('pages show the default user: balance, plan, no unread notifications', async () => {
    const { body, viewer } = await pageViewer();
    assert.deepEqual(viewer, { signedIn: true, lunas: 1840, plus: true, unread: 0, shareActivity: false });
    assert.match(body, /<span id="lunas" class="meta">1\.840 lunas<\/span>/);
    assert.match(body, /<span id="plus" class="pill plus">Plus<\/span>/);
    assert.match(body, /<button id="session"[^>]*>Cerrar sesión<\/button>/);
    assert.match(body, /vesperiaDesktop\.setStatus\(\{ \.\.\.viewer \}\)/);
  });

  test('/__dev/viewer changes what the next page shows; reset restores the default', async () => {
    const { status, body: changed } = await postJson(`${url}/__dev/viewer`, { unread: 3, plus: false });
    assert.equal(status, 200);
    assert.equal(changed.unread, 3);
    const { body, viewer } = await pageViewer('/noches/7');
    assert.equal(viewer.unread, 3);
    assert.ok(body.includes('aria-label="Notificaciones, 3 sin leer"'));
    assert.match(body, /<span id="plus" class="pill plus" hidden>/);

    await postJson(`${url}/__dev/reset`, {});
    assert.equal((await getJson(`${url}/__dev/viewer`)).unread, 0);
  });

  for (const body of [[1], { unread: -1 }, { unread: 1.5 }, { lunas: '5' }, { signedIn: 1 }, { name: 'x' }]) {
    test(`/__dev/viewer refuses ${JSON.stringify(body)}`, async () => {
      assert.equal((await postJson(`${url}/__dev/viewer`, body)).status, 400);
      assert.equal((await getJson(`${url}/__dev/viewer`)).lunas, 1840);
    });
  }

  test('the site API signs out and in, marks notifications read and sets activity sharing', async () => {
    await postJson(`${url}/__dev/viewer`, { unread: 5 });
    const steps = [
      ['/api/notifications/read', {}, { unread: 0 }],
      ['/api/settings/activity', { share: true }, { shareActivity: true }],
      ['/api/session/logout', {}, { signedIn: false, lunas: null, plus: false, unread: 0, shareActivity: false }],
      ['/api/session/login', {}, { signedIn: true, lunas: 1840, plus: true }],
    ];
    for (const [path, request, expected] of steps) {
      const { status, body } = await postJson(`${url}${path}`, request);
      assert.equal(status, 200, path);
      for (const [name, value] of Object.entries(expected)) assert.equal(body[name], value, `${path}: ${name}`);
    }
    const { body } = await pageViewer();
    assert.match(body, /<button id="session"[^>]*>Cerrar sesión<\/button>/);
    assert.equal((await postJson(`${url}/api/settings/activity`, { share: 'sí' })).status, 400);
  });
});

describe('the status panel', { timeout: 20_000 }, () => {
  // Reads server-sent events from the stream until `count` have arrived.
  async function nextEvents(reader, count) {
    const decoder = new TextDecoder();
    let text = '';
    while ((text.match(/\n\n/g) ?? []).length < count) {
      const { value, done } = await reader.read();
      if (done) break;
      text += decoder.decode(value, { stream: true });
    }
    return text.split('\n\n').filter(Boolean).map((event) => JSON.parse(event.replace(/^data: /, '')));
  }

  test('pages carry the panel; open pages hear every change of the user, reset included', async () => {
    const { body } = await pageViewer();
    assert.match(body, /<form id="status-form"[^>]*>/);
    for (const name of ['signedIn', 'lunas', 'plus', 'unread', 'shareActivity']) {
      assert.ok(body.includes(`name="${name}"`), name);
    }
    assert.ok(body.includes("new EventSource('/__dev/viewer/events')"));

    const stop = new AbortController();
    const response = await fetch(`${url}/__dev/viewer/events`, { signal: stop.signal });
    assert.equal(response.headers.get('content-type'), 'text/event-stream; charset=utf-8');
    const reader = response.body.getReader();
    try {
      assert.equal((await nextEvents(reader, 1))[0].lunas, 1840);
      await postJson(`${url}/__dev/viewer`, { lunas: 1234567, unread: 12 });
      await postJson(`${url}/api/session/logout`, {});
      await postJson(`${url}/__dev/reset`, {});
      const [changed, signedOut, reset] = await nextEvents(reader, 3);
      assert.deepEqual(changed, { signedIn: true, lunas: 1234567, plus: true, unread: 12, shareActivity: false });
      assert.equal(signedOut.signedIn, false);
      assert.equal(reset.lunas, 1840);
    } finally {
      stop.abort();
    }
    // Following the user is control traffic: never recorded.
    await fetch(`${url}/__dev/viewer/events`).then((r) => r.body.cancel());
    assert.deepEqual(await getJson(`${url}/__dev/requests`), []);
  });
});

describe('the API the page bridge calls', { timeout: 20_000 }, () => {
  test('declining a call takes its id; the request and its body are recorded', async () => {
    assert.deepEqual(await postJson(`${url}/api/calls/decline`, { call: CALL_ID }), { status: 200, body: { ok: true } });
    for (const body of [{}, { call: CALL_ID.slice(1) }, { call: CALL_ID.toUpperCase() }]) {
      assert.equal((await postJson(`${url}/api/calls/decline`, body)).status, 400, JSON.stringify(body));
    }
    const [first] = await getJson(`${url}/__dev/requests`);
    assert.equal(first.method, 'POST');
    assert.equal(first.path, '/api/calls/decline');
    assert.deepEqual(JSON.parse(first.body), { call: CALL_ID });
  });

  test('answering a friend request names a known friend on accept', async () => {
    const respond = (body) => postJson(`${url}/api/friends/respond`, body);
    assert.deepEqual(await respond({ request_id: 12, from_user: 'camila.soto', action: 'accept' }), {
      status: 200,
      body: { ok: true, name: 'Camila Soto' },
    });
    assert.deepEqual((await respond({ from_user: 'nadie_conocido', action: 'accept' })).body, { ok: true });
    assert.deepEqual((await respond({ from_user: 'camila.soto', action: 'decline' })).body, { ok: true });
    const invalid = [
      { from_user: 'ab', action: 'accept' },
      { from_user: 'camila.soto', action: 'ignore' },
      { from_user: 'camila.soto', action: 'accept', request_id: '12' },
      'not json',
    ];
    for (const body of invalid) assert.equal((await respond(body)).status, 400, JSON.stringify(body));
  });

  test('a test can make an answer 409, 500 or a network failure', async () => {
    const body = { from_user: 'camila.soto', action: 'accept' };
    for (const status of [409, 500]) {
      await postJson(`${url}/__dev/answer`, { path: '/api/friends/respond', status });
      assert.equal((await fetch(`${url}/api/friends/respond`, { method: 'POST', body: JSON.stringify(body) })).status, status);
    }
    await postJson(`${url}/__dev/answer`, { path: '/api/friends/respond', drop: true });
    await assert.rejects(fetch(`${url}/api/friends/respond`, { method: 'POST', body: JSON.stringify(body) }), TypeError);
    const records = await getJson(`${url}/__dev/requests`);
    assert.equal(records.length, 3);
    assert.ok(records.every((record) => JSON.parse(record.body).from_user === 'camila.soto'));
    assert.equal((await postJson(`${url}/__dev/answer`, { path: '/ayuda', drop: 'yes' })).status, 400);
  });

  test('the API only takes POST', async () => {
    const response = await fetch(`${url}/api/calls/decline`);
    assert.equal(response.status, 405);
    assert.equal(response.headers.get('allow'), 'POST');
  });
});

describe('calls', { timeout: 20_000 }, () => {
  test('/sw.js is the service worker that hands call notification clicks to a page', async () => {
    const { response, body } = await getText(`${url}/sw.js`);
    assert.equal(response.status, 200);
    assert.equal(response.headers.get('content-type'), 'text/javascript; charset=utf-8');
    assert.match(body, /addEventListener\('notificationclick'/);
    assert.match(body, /postMessage\(\{ type: 'vesperia:call', href, action \}\)/);
  });

  test('every page hands "vesperia:call" messages to the call page and reports the app\'s events', async () => {
    const { body } = await getText(`${url}/`);
    assert.match(body, /worker\.addEventListener\('message'/);
    assert.match(body, /data\.type !== 'vesperia:call'/);
    assert.match(body, /data\.href \+ '&aceptar=1'/);
    assert.match(body, /addEventListener\('vesperia:friends-changed'/);
    assert.match(body, /addEventListener\('vesperia:desktop-activity'/);
  });

  test('/llamadas takes the microphone, measures its sound and has a mute button', async () => {
    const { response, body } = await getText(`${url}/llamadas?llamada=${CALL_ID}&aceptar=1`);
    assert.equal(response.status, 200);
    assert.match(body, /<button id="accept"[^>]*>Aceptar<\/button>/);
    assert.match(body, /<button id="mute"[^>]*>Silenciar<\/button>/);
    assert.match(body, /<span id="sound" data-sound="off">/);
    assert.match(body, /getUserMedia\(measuring \? \{ audio: RAW \} : \{ audio: true \}\)/);
    assert.match(body, /register\('\/sw\.js'\)/);
    // Each change of what the microphone carries goes to the event log.
    assert.match(body, /report\(\{ type: 'call-sound', sound: loud \? 'on' : 'off' \}\)/);
  });
});
