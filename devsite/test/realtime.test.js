import assert from 'node:assert/strict';
import { once } from 'node:events';
import { after, before, describe, test } from 'node:test';
import WebSocket from 'ws';
import { getJson, killLeftovers, postJson, startDevsite } from '../test-support/devsite.js';

let url;
before(async () => {
  url = (await startDevsite()).url;
});
after(killLeftovers);

// A client of the realtime channel that keeps every message it receives.
async function connect(version) {
  const socket = new WebSocket(`${url.replace('http', 'ws')}/realtime/v1/websocket?apikey=dev&vsn=${version}`);
  const messages = [];
  socket.on('message', (data) => messages.push(JSON.parse(data.toString())));
  await once(socket, 'open');
  const next = async (count) => {
    while (messages.length < count) await new Promise((resolve) => socket.once('message', resolve));
    return messages[count - 1];
  };
  return { socket, messages, next };
}

const JOIN = {
  config: { postgres_changes: [{ event: 'INSERT', schema: 'public', table: 'notifications', filter: 'user_id=eq.u' }] },
};

describe('realtime channel', { timeout: 20_000 }, () => {
  test('joins, answers heartbeats and pushes inserted rows in the client shape', async () => {
    const object = await connect('1.0.0');
    const array = await connect('2.0.0');
    object.socket.send(JSON.stringify({ topic: 'realtime:n', event: 'phx_join', payload: JOIN, ref: '1', join_ref: '1' }));
    array.socket.send(JSON.stringify(['1', '1', 'realtime:n', 'phx_join', JOIN]));
    assert.deepEqual((await object.next(1)).payload.status, 'ok');
    assert.equal((await array.next(1))[3], 'phx_reply');
    object.socket.send(JSON.stringify({ topic: 'phoenix', event: 'heartbeat', payload: {}, ref: '2' }));
    assert.deepEqual(await object.next(3), { topic: 'phoenix', event: 'phx_reply', payload: { status: 'ok', response: {} }, ref: '2' });
    assert.deepEqual(await getJson(`${url}/__dev/realtime`), { sockets: 2, following: 2 });

    const pushed = await postJson(`${url}/__dev/realtime/push`, { row: { id: 'n-1', kind: 'call', body: 'Ana te está llamando' } });
    assert.equal(pushed.body.delivered, 2);
    const asObject = await object.next(4);
    assert.equal(asObject.event, 'postgres_changes');
    assert.deepEqual(asObject.payload.data.record, pushed.body.row);
    assert.equal(asObject.payload.data.type, 'INSERT');
    const asArray = await array.next(3);
    assert.deepEqual(asArray.slice(2, 4), ['realtime:n', 'postgres_changes']);
    assert.deepEqual(asArray[4].data.record.id, 'n-1');

    await postJson(`${url}/__dev/realtime/push`, { row: { id: 'n-2' }, shape: 'array', typeMember: 'eventType' });
    const forced = await object.next(5);
    assert.ok(Array.isArray(forced));
    assert.equal(forced[4].data.eventType, 'INSERT');
    assert.equal(forced[4].data.type, undefined);

    // Padded columns: longer than a request may carry.
    const big = await postJson(`${url}/__dev/realtime/push`, { row: { id: 'n-3' }, pad: { id: 2 << 20, kind: 5 } });
    assert.deepEqual(big.body, { delivered: 2 });
    const padded = (await object.next(6)).payload.data.record;
    assert.equal(padded.id.length, 2 << 20);
    assert.ok(padded.id.startsWith('n-3xxx'));
    assert.equal(padded.kind, 'dmxxx');
    object.socket.close();
    array.socket.close();
  });

  test('refuses pushes that are not rows', async () => {
    const refused = [
      {}, { row: [] }, { row: {}, shape: 'csv' }, { row: {}, typeMember: 'kind' },
      { row: {}, pad: [] }, { row: {}, pad: { id: -1 } }, { row: {}, pad: { id: 1.5 } }, { row: {}, pad: { id: 5 << 20 } },
    ];
    for (const body of refused) {
      assert.equal((await postJson(`${url}/__dev/realtime/push`, body)).status, 400, JSON.stringify(body));
    }
  });
});
