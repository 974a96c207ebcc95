// The site's own HTTP API, as far as the desktop app and the dev site's pages use it. Bodies are
// JSON; every answer is JSON. The control endpoint's overrides (status, hang, drop) apply here
// as everywhere, so a test can make an answer fail.
import { friendRequests } from './content.js';
import { sendJson } from './http-util.js';
import { SIGNED_IN, SIGNED_OUT } from './viewer.js';

const CALL_ID = /^[0-9a-f-]{36}$/;
const USER_NAME = /^[A-Za-z0-9_.]{3,24}$/;

function parseBody(text) {
  try {
    const value = JSON.parse(text);
    return typeof value === 'object' && value !== null && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

// Runs `handle` with the parsed body, or answers 400 when it is not a JSON object.
function withBody(handle) {
  return (context) => {
    const body = parseBody(context.body);
    if (!body) return sendJson(context.res, 400, { error: 'expected a JSON object' });
    return handle(context, body);
  };
}

function declineCall({ res }, { call }) {
  if (typeof call !== 'string' || !CALL_ID.test(call)) return sendJson(res, 400, { error: 'invalid call' });
  return sendJson(res, 200, { ok: true });
}

// Accepting names the new friend, as the real site does; a user it does not know gets no name.
function respondToFriend({ res }, { from_user: user, action, request_id: id }) {
  if (typeof user !== 'string' || !USER_NAME.test(user)) return sendJson(res, 400, { error: 'invalid from_user' });
  if (action !== 'accept' && action !== 'decline') return sendJson(res, 400, { error: 'invalid action' });
  if (id !== undefined && !Number.isSafeInteger(id)) return sendJson(res, 400, { error: 'invalid request_id' });
  if (action === 'decline') return sendJson(res, 200, { ok: true });
  const known = friendRequests.find((request) => request.user === user);
  return sendJson(res, 200, known ? { ok: true, name: known.name } : { ok: true });
}

// Adds the API's routes to the site's router.
export function addApiRoutes(router, control) {
  const answerViewer = (change) => ({ res }) => sendJson(res, 200, control.updateViewer(change()));
  return router
    .post('/api/calls/decline', withBody(declineCall))
    .post('/api/friends/respond', withBody(respondToFriend))
    .post('/api/notifications/read', answerViewer(() => ({ unread: 0 })))
    .post('/api/session/logout', answerViewer(() => SIGNED_OUT))
    .post('/api/session/login', answerViewer(() => SIGNED_IN))
    .post(
      '/api/settings/activity',
      withBody(({ res }, { share }) => {
        if (typeof share !== 'boolean') return sendJson(res, 400, { error: 'share must be true or false' });
        return sendJson(res, 200, control.updateViewer({ shareActivity: share }));
      }),
    );
}
