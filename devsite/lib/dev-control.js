// Test control: remembers the site's requests and the events pages post, lets a test
// override how a path is answered and set the signed-in user's state. Lives under /__dev/,
// which is neither recorded nor overridable.
import { readJsonBody, sendJson } from './http-util.js';
import { Router } from './router.js';
import { notificationRow } from './realtime.js';
import { SIGNED_IN, parseViewerUpdate } from './viewer.js';

export const CONTROL_PREFIX = '/__dev';

export function isControlPath(path) {
  return path === CONTROL_PREFIX || path.startsWith(`${CONTROL_PREFIX}/`);
}

function isPlainObject(value) {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// Returns { override } or { error }. An override with none of status/delayMs/hang/drop/redirect
// removes the one for that path.
export function parseOverride(body) {
  if (!isPlainObject(body)) return { error: 'expected a JSON object' };
  const { path, status, delayMs, hang, drop, redirect } = body;
  if (typeof path !== 'string' || !path.startsWith('/')) return { error: 'path must start with "/"' };
  if (isControlPath(path)) return { error: `${CONTROL_PREFIX}/ paths cannot be overridden` };
  if (status !== undefined && !(Number.isInteger(status) && status >= 200 && status <= 599)) {
    return { error: 'status must be an integer from 200 to 599' };
  }
  if (delayMs !== undefined && !(Number.isFinite(delayMs) && delayMs >= 0)) {
    return { error: 'delayMs must be a number ≥ 0' };
  }
  if (hang !== undefined && typeof hang !== 'boolean') return { error: 'hang must be true or false' };
  if (drop !== undefined && typeof drop !== 'boolean') return { error: 'drop must be true or false' };
  // A site path, or a URL on another loopback address (for clients that must refuse to follow).
  const loopbackUrl = /^https?:\/\/(127\.\d+\.\d+\.\d+|localhost)(:\d+)?\//;
  if (redirect !== undefined && !(typeof redirect === 'string' && (redirect.startsWith('/') || loopbackUrl.test(redirect)))) {
    return { error: 'redirect must be a site path starting with "/" or a loopback URL' };
  }
  return { override: { path, status, delayMs, hang: hang === true, drop: drop === true, redirect } };
}

// Rows larger than a request may carry: a pushed row's `pad` lengthens the named columns.
const MAX_PAD_BYTES = 4 * 1024 * 1024;

// The row with each column named in `pad` made that long, its given text followed by "x"s.
function padded(row, pad) {
  const out = { ...row };
  for (const [column, length] of Object.entries(pad)) out[column] = String(row[column] ?? '').padEnd(length, 'x');
  return out;
}

export function parsePush(body) {
  if (!isPlainObject(body) || !isPlainObject(body.row)) return { error: 'row must be a JSON object' };
  const { row, shape, typeMember, pad } = body;
  if (shape !== undefined && shape !== 'object' && shape !== 'array') return { error: 'shape must be "object" or "array"' };
  if (typeMember !== undefined && typeMember !== 'type' && typeMember !== 'eventType') {
    return { error: 'typeMember must be "type" or "eventType"' };
  }
  if (pad !== undefined) {
    const valid =
      isPlainObject(pad) &&
      Object.values(pad).every((length) => Number.isInteger(length) && length >= 0 && length <= MAX_PAD_BYTES);
    if (!valid) return { error: `pad must map columns to lengths of 0 to ${MAX_PAD_BYTES}` };
  }
  return { push: { row, shape, typeMember, pad } };
}

function isEmptyOverride({ status, delayMs, hang, drop, redirect }) {
  return status === undefined && delayMs === undefined && !hang && !drop && redirect === undefined;
}

export class DevControl {
  #realtime;
  #requests = [];
  #events = [];
  #overrides = new Map();
  #viewer = { ...SIGNED_IN };
  // Pages following the user's state: open event-stream answers.
  #viewerStreams = new Set();
  #onReset;

  // `onReset` restores what other parts of the site let a test change.
  constructor({ realtime, onReset } = {}) {
    this.#realtime = realtime;
    this.#onReset = onReset;
  }

  // `body` is the request's body as text; it is kept only when there is one.
  record(req, path, search, body = '') {
    this.#requests.push({
      method: req.method,
      path,
      search,
      userAgent: req.headers['user-agent'] ?? '',
      // The address the request came to: the site's own, or the foreign one.
      address: req.socket.localAddress ?? '',
      time: Date.now(),
      ...(body ? { body } : {}),
    });
  }

  get viewer() {
    return { ...this.#viewer };
  }

  // Changes the signed-in user's state and returns the new one.
  updateViewer(change) {
    Object.assign(this.#viewer, change);
    this.#announceViewer();
    return this.viewer;
  }

  #announceViewer() {
    const message = `data: ${JSON.stringify(this.#viewer)}\n\n`;
    for (const res of this.#viewerStreams) res.write(message);
  }

  // An event stream that sends the user's state now and after every change.
  #followViewer(req, res) {
    res.writeHead(200, {
      'Content-Type': 'text/event-stream; charset=utf-8',
      'Cache-Control': 'no-store',
      Connection: 'keep-alive',
    });
    res.write(`data: ${JSON.stringify(this.#viewer)}\n\n`);
    this.#viewerStreams.add(res);
    const forget = () => this.#viewerStreams.delete(res);
    req.on('close', forget);
    res.on('close', forget);
  }

  overrideFor(path) {
    return this.#overrides.get(path);
  }

  routes() {
    return new Router()
      .get(`${CONTROL_PREFIX}/requests`, ({ res }) => sendJson(res, 200, this.#requests))
      .get(`${CONTROL_PREFIX}/events`, ({ res }) => sendJson(res, 200, this.#events))
      .post(`${CONTROL_PREFIX}/event`, async ({ req, res }) => {
        const event = await readJsonBody(req);
        if (!isPlainObject(event)) return sendJson(res, 400, { error: 'expected a JSON object' });
        this.#events.push({ ...event, time: Date.now() });
        return sendJson(res, 200, { ok: true });
      })
      .post(`${CONTROL_PREFIX}/answer`, async ({ req, res }) => {
        const { override, error } = parseOverride(await readJsonBody(req));
        if (error) return sendJson(res, 400, { error });
        if (isEmptyOverride(override)) {
          this.#overrides.delete(override.path);
        } else {
          this.#overrides.set(override.path, override);
        }
        return sendJson(res, 200, { ok: true, overrides: [...this.#overrides.values()] });
      })
      .get(`${CONTROL_PREFIX}/viewer`, ({ res }) => sendJson(res, 200, this.viewer))
      .get(`${CONTROL_PREFIX}/viewer/events`, ({ req, res }) => this.#followViewer(req, res))
      .post(`${CONTROL_PREFIX}/viewer`, async ({ req, res }) => {
        const { update, error } = parseViewerUpdate(await readJsonBody(req));
        if (error) return sendJson(res, 400, { error });
        return sendJson(res, 200, this.updateViewer(update));
      })
      .get(`${CONTROL_PREFIX}/realtime`, ({ res }) => sendJson(res, 200, this.#realtime?.state ?? {}))
      // Inserts a notification row: { row: {…columns}, shape?: "object" | "array",
      // typeMember?: "type" | "eventType", pad?: { column: length } }. Answers with how many
      // channels got it, and with the row unless it was padded.
      .post(`${CONTROL_PREFIX}/realtime/push`, async ({ req, res }) => {
        const { push, error } = parsePush(await readJsonBody(req));
        if (error) return sendJson(res, 400, { error });
        const row = padded(notificationRow(push.row), push.pad ?? {});
        const delivered = this.#realtime ? this.#realtime.push(row, push) : 0;
        return sendJson(res, 200, push.pad ? { delivered } : { row, delivered });
      })
      .post(`${CONTROL_PREFIX}/reset`, ({ res }) => {
        this.#requests = [];
        this.#events = [];
        this.#overrides.clear();
        this.#viewer = { ...SIGNED_IN };
        this.#announceViewer();
        this.#onReset?.();
        return sendJson(res, 200, { ok: true });
      });
  }
}
