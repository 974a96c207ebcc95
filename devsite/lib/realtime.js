// The site's realtime service: a WebSocket speaking the channel protocol (join, leave,
// heartbeats) that pushes `postgres_changes` messages for new rows of the notifications table to
// every channel that follows them. Clients of protocol version 2.0.0 get messages as five-element
// arrays, others as objects; a push can ask for either shape.
import { randomUUID } from 'node:crypto';

export const REALTIME_PATH = '/realtime/v1/websocket';

function isPlainObject(value) {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// A message as the client sent it, in either shape: { joinRef, ref, topic, event, payload }.
function readMessage(text) {
  let message;
  try {
    message = JSON.parse(text);
  } catch {
    return null;
  }
  if (Array.isArray(message) && message.length === 5) {
    const [joinRef, ref, topic, event, payload] = message;
    return { joinRef, ref, topic, event, payload };
  }
  if (!isPlainObject(message)) return null;
  const { join_ref: joinRef = null, ref = null, topic, event, payload } = message;
  return { joinRef, ref, topic, event, payload };
}

function encode(shape, { joinRef = null, ref = null, topic, event, payload }) {
  if (shape === 'array') return JSON.stringify([joinRef, ref, topic, event, payload]);
  return JSON.stringify({ topic, event, payload, ref, ...(joinRef === null ? {} : { join_ref: joinRef }) });
}

// Whether a channel's postgres_changes configuration asks for inserts into public.notifications.
function followsNotifications(config) {
  return config.some(
    (change) =>
      isPlainObject(change) &&
      ['INSERT', '*'].includes(change.event) &&
      (change.schema ?? 'public') === 'public' &&
      change.table === 'notifications',
  );
}

// Fills in the columns a pushed row leaves out.
export function notificationRow(row) {
  return {
    id: randomUUID(),
    user_id: 'u-vesperia-dev',
    kind: 'dm',
    body: '',
    href: null,
    read_at: null,
    created_at: new Date().toISOString(),
    ...row,
  };
}

export class RealtimeHub {
  #server = null;
  #clients = new Set();
  #nextChange = 1;

  // Loads the WebSocket server (the `ws` package) once; the dev site waits for it before it says
  // it is listening, so a missing or half-installed package stops it with the reason instead of
  // every socket being closed unanswered.
  load() {
    this.#server ??= import('ws').then(({ WebSocketServer }) => new WebSocketServer({ noServer: true, maxPayload: 1 << 20 }));
    return this.#server;
  }

  // Takes over an HTTP upgrade request for the realtime path; false for any other.
  upgrade(req, socket, head) {
    const url = new URL(req.url, 'http://devsite');
    if (url.pathname !== REALTIME_PATH) return false;
    const shape = url.searchParams.get('vsn') === '2.0.0' ? 'array' : 'object';
    this.load().then(
      (server) => server.handleUpgrade(req, socket, head, (ws) => this.#accept(ws, shape)),
      (error) => {
        console.error(`devsite: realtime socket refused: ${error.message}`);
        socket.destroy();
      },
    );
    return true;
  }

  #accept(ws, shape) {
    const client = { ws, shape, channels: new Map() };
    this.#clients.add(client);
    ws.on('close', () => this.#clients.delete(client));
    ws.on('error', () => this.#clients.delete(client));
    ws.on('message', (data, binary) => {
      if (!binary) this.#receive(client, readMessage(data.toString()));
    });
  }

  #reply(client, message, status, response = {}) {
    client.ws.send(
      encode(client.shape, {
        joinRef: message.joinRef,
        ref: message.ref,
        topic: message.topic,
        event: 'phx_reply',
        payload: { status, response },
      }),
    );
  }

  #receive(client, message) {
    if (!message || typeof message.topic !== 'string') return;
    if (message.topic === 'phoenix' && message.event === 'heartbeat') {
      this.#reply(client, message, 'ok');
      return;
    }
    if (message.event === 'phx_join') {
      const config = message.payload?.config?.postgres_changes;
      const changes = Array.isArray(config) ? config : [];
      client.channels.set(message.topic, { joinRef: message.joinRef, changes });
      this.#reply(client, message, 'ok', {
        postgres_changes: changes.map((change) => ({ ...change, id: this.#nextChange++ })),
      });
      client.ws.send(
        encode(client.shape, {
          joinRef: message.joinRef,
          topic: message.topic,
          event: 'system',
          payload: { channel: message.topic.replace(/^realtime:/, ''), extension: 'postgres_changes', message: 'Subscribed to PostgreSQL', status: 'ok' },
        }),
      );
      return;
    }
    if (message.event === 'phx_leave') {
      client.channels.delete(message.topic);
      this.#reply(client, message, 'ok');
    }
  }

  // How many sockets are open, and how many channels follow new notifications.
  get state() {
    let following = 0;
    for (const client of this.#clients) {
      for (const channel of client.channels.values()) if (followsNotifications(channel.changes)) following += 1;
    }
    return { sockets: this.#clients.size, following };
  }

  // Sends the row's insert to every channel that follows it; returns how many got it.
  push(row, { shape, typeMember = 'type' } = {}) {
    let delivered = 0;
    for (const client of this.#clients) {
      for (const [topic, channel] of client.channels) {
        if (!followsNotifications(channel.changes)) continue;
        const data = {
          schema: 'public',
          table: 'notifications',
          commit_timestamp: new Date().toISOString(),
          [typeMember]: 'INSERT',
          columns: Object.keys(row).map((name) => ({ name, type: 'text' })),
          record: row,
          errors: null,
        };
        client.ws.send(
          encode(shape ?? client.shape, {
            joinRef: channel.joinRef,
            topic,
            event: 'postgres_changes',
            payload: { ids: [this.#nextChange], data },
          }),
        );
        delivered += 1;
      }
    }
    return delivered;
  }
}
