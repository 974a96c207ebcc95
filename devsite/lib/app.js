// Wires the site, its API, the favicon and the test control into one request handler.
import http from 'node:http';
import { addApiRoutes } from './api.js';
import { DevControl, isControlPath } from './dev-control.js';
import { buildFavicon } from './favicon.js';
import { Downloads, parseRelease } from './downloads.js';
import { BodyError, readBodyText, readJsonBody, send, sendEmpty, sendHtml, sendJson, waitWhileOpen } from './http-util.js';
import { renderFor } from './layout.js';
import { mediaRoute } from './media.js';
import {
  callPage,
  channelProbePage,
  framePage,
  helpPage,
  homePage,
  livePage,
  messagesPage,
  nightPage,
  notFoundPage,
  rewardsPage,
  startPage,
  subscriptionPage,
} from './pages.js';
import { RealtimeHub } from './realtime.js';
import { Router } from './router.js';
import { SERVICE_WORKER } from './service-worker.js';
import {
  historyProbePage,
  keysProbePage,
  linkProbePage,
  mainLoopProbePage,
  notificationProbePage,
  notificationFloodPage,
  socketIntruderPage,
  soakPage,
  startupProbePage,
  videoProbePage,
} from './test-pages.js';
import { attackPage } from './attack-pages.js';

// Pages are rendered for the dev site's one user, as they are at the time of the request.
function siteRoutes(control, downloads, mediaDir) {
  const favicon = buildFavicon();
  const media = mediaRoute(mediaDir);
  const page = (template) => (context) =>
    sendHtml(context.res, 200, renderFor(control.viewer, () => template(context)));
  const router = new Router()
    .get('/', page(homePage))
    .get('/inicio', page(startPage))
    .get('/mensajes', page(({ query }) => messagesPage({ tab: query.get('tab') })))
    .get('/recompensas', page(rewardsPage))
    .get('/cuenta/suscripcion', page(subscriptionPage))
    .get('/ayuda', page(helpPage))
    .get('/noches/:id', page(({ params }) => nightPage({ id: params.id })), { id: /^\d+$/ })
    .get('/directo', page(livePage))
    .get("/pruebas/canal", page(channelProbePage))
    .get("/pruebas/enlaces", page(linkProbePage))
    .get('/pruebas/teclas', page(keysProbePage))
    .get("/pruebas/notificaciones", page(notificationProbePage))
    .get("/pruebas/avalancha", page(notificationFloodPage))
    .get("/pruebas/intruso", page(socketIntruderPage))
    .get("/pruebas/resistencia", page(soakPage))
    .get('/pruebas/respuesta', page(mainLoopProbePage))
    .get('/pruebas/historial', page(historyProbePage))
    .get('/pruebas/video', page(videoProbePage))
    .get('/pruebas/medios/:name', (context) =>
      media({ ...context, notFound: () => sendHtml(context.res, 404, renderFor(control.viewer, notFoundPage)) }))
    .get('/pruebas/arranque', ({ res }) => sendHtml(res, 200, startupProbePage()))
    .get("/pruebas/marco", page(({ req }) => framePage({ port: req.socket.localPort })))
    .get('/pruebas/ataque/:name', (context) =>
      attackPage(context) || sendHtml(context.res, 404, renderFor(control.viewer, notFoundPage)))
    .get('/llamadas', page(callPage))
    .get('/sw.js', ({ res }) => send(res, 200, SERVICE_WORKER, 'text/javascript; charset=utf-8'))
    .get('/favicon.ico', ({ res }) => send(res, 200, favicon, 'image/x-icon'))
    .get('/descargas/latest.json', (context) => downloads.manifest(context))
    .get('/descargas/:name', (context) => downloads.file(context));
  return addApiRoutes(router, control);
}

// Proxy-style targets ("http://host/path") carry the host too; keep only path and query.
function absoluteTargetPath(target) {
  try {
    const url = new URL(target);
    return url.pathname + url.search;
  } catch {
    return target;
  }
}

// Splits the raw request target without normalising it, so the record shows exactly
// what the client asked for ("//x" stays a path, not a host).
function splitTarget(target) {
  const pathAndQuery = target.startsWith('/') ? target : absoluteTargetPath(target);
  const queryStart = pathAndQuery.indexOf('?');
  if (queryStart === -1) return { path: pathAndQuery, search: '' };
  return { path: pathAndQuery.slice(0, queryStart), search: pathAndQuery.slice(queryStart) };
}

async function dispatch(router, context, onUnknown) {
  const { req, res, path } = context;
  const found = router.resolve(req.method, path);
  if (!found) return onUnknown();
  if (found.allowed) {
    res.setHeader('Allow', found.allowed.join(', '));
    return sendJson(res, 405, { error: `method ${req.method} not allowed` });
  }
  return found.handler({ ...context, params: found.params });
}

// `mediaDir`: the folder of the video clips (media.js); without it they are not found.
export function createApp({ mediaDir } = {}) {
  const realtime = new RealtimeHub();
  const downloads = new Downloads();
  const control = new DevControl({ realtime, onReset: () => downloads.reset() });
  const site = siteRoutes(control, downloads, mediaDir);
  // The release the site offers: GET shows it, POST replaces it; a reset restores the default.
  const controlRoutes = control
    .routes()
    .get('/__dev/descargas', ({ res }) => sendJson(res, 200, downloads.release))
    .post('/__dev/descargas', async ({ req, res }) => {
      const { release, error } = parseRelease(await readJsonBody(req));
      if (error) return sendJson(res, 400, { error });
      downloads.set(release);
      return sendJson(res, 200, { ok: true, release });
    });

  async function answerSite(context) {
    const { res, path } = context;
    const override = control.overrideFor(path);
    if (override?.hang) return; // never answer; the socket stays open until the client leaves
    if (override?.delayMs && !(await waitWhileOpen(res, override.delayMs))) return;
    if (override?.drop) return res.destroy(); // the client sees a network failure
    if (override?.redirect !== undefined) {
      res.setHeader('Location', override.redirect);
      return sendEmpty(res, 302);
    }
    if (override?.status !== undefined) return sendEmpty(res, override.status);
    return dispatch(site, context, () => sendHtml(res, 404, renderFor(control.viewer, notFoundPage)));
  }

  async function handle(req, res) {
    const { path, search } = splitTarget(req.url);
    const context = { req, res, path, search, query: new URLSearchParams(search) };
    if (isControlPath(path)) {
      return dispatch(controlRoutes, context, () => sendJson(res, 404, { error: 'unknown control path' }));
    }
    context.body = await readBodyText(req);
    control.record(req, path, search, context.body);
    return answerSite(context);
  }

  const handler = (req, res) => {
    handle(req, res).catch((error) => {
      if (res.headersSent) return res.destroy();
      if (error instanceof BodyError) return sendJson(res, error.status, { error: error.message });
      console.error(error);
      return sendJson(res, 500, { error: 'internal error' });
    });
  };
  handler.realtime = realtime;
  return handler;
}

export function createDevServer(handler = createApp()) {
  const server = http.createServer(handler);
  server.on('upgrade', (req, socket, head) => {
    if (!handler.realtime?.upgrade(req, socket, head)) socket.destroy();
  });
  // A hung answer must stay open as long as the client waits, so no request time limit.
  server.requestTimeout = 0;
  return server;
}
