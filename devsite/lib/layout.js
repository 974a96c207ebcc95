// The frame every page shares: head, style sheet, top bar with navigation, the signed-in user's
// balance and plan, and the notifications bell; and the site script every page runs, which
// reports the user's state to the desktop app and answers the app's events.
import { html, trusted } from './html.js';
import { SIGNED_IN, formatLunas } from './viewer.js';

export const NAV_LINKS = [
  { href: '/inicio', label: 'Inicio' },
  { href: '/mensajes', label: 'Mensajes' },
  { href: '/directo', label: 'Directo' },
  { href: '/recompensas', label: 'Recompensas' },
  { href: '/cuenta/suscripcion', label: 'Suscripción' },
  { href: '/ayuda', label: 'Ayuda' },
];

// Colour of the player while it is full screen; distinct from the rest of the
// palette so a screenshot shows at a glance that the player fills the screen.
export const FULLSCREEN_COLOUR = '#003040';

const STYLES = trusted(`
:root {
  --night: #140B1E; --night-deep: #0D0714; --cyan: #48D7FF; --lilac: #B99CFF;
  --ink: #F1EEF6; --muted: #BBB4CA; --line: #2A1D3A; --card: #1B1028;
  color-scheme: dark;
}
* { box-sizing: border-box; }
body {
  margin: 0; background: var(--night-deep); color: var(--ink);
  font: 16px/1.5 system-ui, -apple-system, "Segoe UI", Roboto, Cantarell, "Noto Sans", sans-serif;
}
a { color: var(--cyan); }
.topbar {
  position: sticky; top: 0; z-index: 10; display: flex; align-items: center; gap: 24px;
  padding: 10px 24px; background: var(--night); border-bottom: 1px solid var(--line);
}
.brand { color: var(--cyan); font-weight: 800; letter-spacing: .18em; text-decoration: none; }
.nav { display: flex; flex-wrap: wrap; gap: 4px; flex: 1; }
.nav a { color: var(--muted); text-decoration: none; padding: 6px 10px; border-radius: 8px; }
.nav a:hover { color: var(--ink); background: var(--card); }
.nav a[aria-current="page"] { color: var(--ink); background: var(--card); box-shadow: inset 0 -2px var(--lilac); }
.account { display: flex; align-items: center; gap: 10px; }
.plus { background: var(--lilac); color: var(--night-deep); }
.bell-area { position: relative; }
.status-area { position: relative; }
.status-area > summary {
  list-style: none; cursor: pointer; padding: 6px 10px; border-radius: 8px; color: var(--muted);
  border: 1px dashed var(--line); font-size: 14px;
}
.status-area > summary::-webkit-details-marker { display: none; }
.status-area[open] > summary { color: var(--ink); border-color: var(--lilac); }
.status-form {
  position: absolute; right: 0; top: calc(100% + 8px); z-index: 20; display: grid; gap: 8px; width: 220px;
  padding: 14px; background: var(--night); border: 1px solid var(--line); border-radius: 12px; font-size: 14px;
}
.status-form label { display: flex; align-items: center; justify-content: space-between; gap: 8px; color: var(--muted); }
.status-form input[type="number"] {
  width: 110px; padding: 4px 6px; color: var(--ink); background: var(--card); border: 1px solid var(--line);
  border-radius: 6px; font: inherit;
}
#bell {
  display: inline-flex; align-items: center; gap: 6px; padding: 6px 10px; cursor: pointer;
  color: var(--ink); background: var(--card); border: 1px solid var(--line); border-radius: 999px; font: inherit;
}
#bell:hover { border-color: var(--lilac); }
#bell svg { width: 18px; height: 18px; }
.badge { min-width: 1.4em; padding: 0 6px; border-radius: 999px; background: var(--lilac); color: var(--night-deep); font-size: 13px; font-weight: 700; text-align: center; }
.bell-panel {
  position: absolute; right: 0; top: calc(100% + 8px); width: 260px; padding: 14px;
  background: var(--night); border: 1px solid var(--line); border-radius: 12px; color: var(--muted);
}
main { max-width: 980px; margin: 0 auto; padding: 28px 24px 64px; }
h1 { margin: 0 0 8px; font-size: 28px; }
h2 { margin: 28px 0 12px; font-size: 19px; color: var(--lilac); }
.lead { margin: 0 0 20px; color: var(--muted); }
.card { background: var(--card); border: 1px solid var(--line); border-radius: 14px; padding: 16px 18px; margin-bottom: 12px; }
.meta { color: var(--muted); font-size: 14px; }
.grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(220px, 1fr)); gap: 12px; }
.live { display: block; text-decoration: none; color: var(--ink); }
.live:hover { border-color: var(--cyan); }
.pill { display: inline-block; padding: 1px 8px; border-radius: 999px; background: #E0245E; color: #fff; font-size: 12px; font-weight: 700; letter-spacing: .06em; }
.button { display: inline-block; padding: 8px 16px; border-radius: 10px; border: 0; background: var(--cyan); color: var(--night-deep); font: inherit; font-weight: 700; text-decoration: none; cursor: pointer; }
.button.secondary { background: transparent; color: var(--ink); border: 1px solid var(--line); }
.tabs { display: flex; gap: 6px; border-bottom: 1px solid var(--line); margin-bottom: 16px; }
.tabs a { padding: 8px 14px; color: var(--muted); text-decoration: none; border-bottom: 2px solid transparent; }
.tabs a[aria-selected="true"] { color: var(--ink); border-bottom-color: var(--cyan); }
.row { display: flex; align-items: center; justify-content: space-between; gap: 12px; }
#player {
  position: relative; height: 52vh; min-height: 240px; overflow: hidden; border-radius: 16px;
  background: radial-gradient(circle at 30% 30%, #3A2360, var(--night) 60%, var(--night-deep));
}
#player video { position: absolute; inset: 0; width: 100%; height: 100%; background: transparent; }
#player .overlay { position: absolute; left: 16px; top: 14px; display: flex; gap: 10px; align-items: center; }
#player:fullscreen { background: ${FULLSCREEN_COLOUR}; border-radius: 0; }
#player:-webkit-full-screen { background: ${FULLSCREEN_COLOUR}; border-radius: 0; width: 100%; height: 100%; }
#player:fullscreen::backdrop { background: ${FULLSCREEN_COLOUR}; }
#player:fullscreen .overlay { display: none; }
#player:-webkit-full-screen .overlay { display: none; }
.controls { display: flex; gap: 10px; margin-top: 12px; }
footer { max-width: 980px; margin: 0 auto; padding: 0 24px 32px; color: var(--muted); font-size: 13px; }
`);

// Every page reports the user's state through `vesperiaDesktop.setStatus` when the desktop app
// offers it, on load and after every change; shows the game the app reports; and hands calls
// that its service worker (or the app) asks for to the call page. What it sees of the app goes
// to the dev site's event log.
const SITE_SCRIPT = trusted(`
(() => {
  'use strict';
  const viewer = JSON.parse(document.getElementById('viewer-state').textContent);
  const bell = document.getElementById('bell');
  const panel = document.getElementById('bell-panel');
  const session = document.getElementById('session');
  const activity = document.getElementById('activity');
  const json = (body) => ({ method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  const report = (event) => fetch('/__dev/event', json(event)).catch(() => {});
  const post = (path, body = {}) =>
    fetch(path, json(body)).then((response) => (response.ok ? response.json() : Promise.reject(new Error(String(response.status)))));
  const lunas = (amount) => String(amount).replace(/\\B(?=(\\d{3})+(?!\\d))/g, '.');

  const statusForm = document.getElementById('status-form');
  const sendStatus = () => {
    if (window.vesperiaDesktop) window.vesperiaDesktop.setStatus({ ...viewer });
  };

  function render() {
    bell.setAttribute('aria-label', 'Notificaciones, ' + viewer.unread + ' sin leer');
    bell.querySelector('.badge').textContent = String(viewer.unread);
    panel.textContent = viewer.unread ? 'Tienes ' + viewer.unread + ' notificaciones sin leer.' : 'No tienes notificaciones nuevas.';
    document.getElementById('lunas').textContent = viewer.signedIn ? lunas(viewer.lunas) + ' lunas' : '';
    document.getElementById('plus').hidden = !viewer.plus;
    session.textContent = viewer.signedIn ? 'Cerrar sesión' : 'Entrar';
    const share = document.getElementById('share-activity');
    if (share) share.checked = viewer.shareActivity;
    for (const name of ['signedIn', 'plus', 'shareActivity']) statusForm.elements[name].checked = viewer[name];
    for (const name of ['lunas', 'unread']) {
      const field = statusForm.elements[name];
      if (document.activeElement !== field) field.value = viewer[name] === null ? '' : String(viewer[name]);
    }
  }

  function change(state) {
    Object.assign(viewer, state);
    render();
    sendStatus();
  }

  // Opening the panel marks the notifications read.
  bell.addEventListener('click', () => {
    const open = panel.hidden;
    panel.hidden = !open;
    bell.setAttribute('aria-expanded', String(open));
    if (open && viewer.unread > 0) post('/api/notifications/read').then(change, () => {});
  });
  session.addEventListener('click', () => {
    post(viewer.signedIn ? '/api/session/logout' : '/api/session/login').then(change, () => {});
  });
  document.getElementById('share-activity')?.addEventListener('change', (event) => {
    post('/api/settings/activity', { share: event.target.checked }).then(change, () => {});
  });

  // The status panel changes the user on the server; every page follows the server's state.
  statusForm.addEventListener('change', (event) => {
    const field = event.target;
    if (!field.name) return;
    let value = field.type === 'checkbox' ? field.checked : field.value.trim() === '' ? null : Number(field.value);
    if (field.name === 'unread' && value === null) value = 0;
    if (typeof value === 'number' && !(Number.isInteger(value) && value >= 0)) {
      render();
      return;
    }
    fetch('/__dev/viewer', json({ [field.name]: value })).catch(() => {});
  });
  statusForm.addEventListener('submit', (event) => event.preventDefault());
  if (window.EventSource) {
    new EventSource('/__dev/viewer/events').addEventListener('message', (event) => {
      const state = JSON.parse(event.data);
      if (Object.keys(state).some((key) => state[key] !== viewer[key])) change(state);
    });
  }

  const showActivity = (game) => {
    activity.hidden = !game;
    activity.textContent = game ? 'Jugando a ' + game.name : '';
  };
  window.addEventListener('vesperia:desktop-activity', (event) => {
    showActivity(event.detail);
    report({ type: 'desktop-activity', activity: event.detail, page: location.pathname + location.search });
  });
  window.addEventListener('vesperia:friends-changed', () => {
    report({ type: 'friends-changed', page: location.pathname + location.search });
  });
  if (window.vesperiaDesktop) showActivity(window.vesperiaDesktop.activity);

  // The call layer: opens (or accepts) a call of this site when asked.
  const worker = navigator.serviceWorker;
  if (worker) {
    worker.addEventListener('message', (event) => {
      const data = event.data;
      if (!data || data.type !== 'vesperia:call' || typeof data.href !== 'string') return;
      const target = new URL(data.action === 'accept' ? data.href + '&aceptar=1' : data.href, location.origin);
      if (target.origin !== location.origin) return;
      report({ type: 'call-message', href: data.href, action: data.action }).then(() => location.assign(target.href));
    });
    worker.startMessages();
  }

  // Follows new rows of the user's notifications over the realtime channel, as the real site's
  // client does: join, a heartbeat every 25 s, and a new connection when one drops.
  (function follow(attempt) {
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    const socket = new WebSocket(scheme + '//' + location.host + '/realtime/v1/websocket?apikey=dev&vsn=1.0.0');
    let ref = 0;
    let beat = 0;
    const send = (topic, event, payload, join) => {
      ref += 1;
      const message = { topic, event, payload, ref: String(ref) };
      if (join) message.join_ref = String(ref);
      socket.send(JSON.stringify(message));
    };
    socket.addEventListener('open', () => {
      attempt = 0;
      send('realtime:notifications', 'phx_join', {
        config: {
          broadcast: { ack: false, self: false },
          presence: { key: '' },
          postgres_changes: [{ event: 'INSERT', schema: 'public', table: 'notifications', filter: 'user_id=eq.u-vesperia-dev' }],
        },
      }, true);
      beat = setInterval(() => send('phoenix', 'heartbeat', {}), 25000);
    });
    socket.addEventListener('close', () => {
      clearInterval(beat);
      setTimeout(() => follow(attempt + 1), Math.min(10000, 500 * 2 ** attempt));
    });
  })(0);

  sendStatus();
})();
`);

const BELL_ICON = trusted(
  '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" aria-hidden="true">' +
    '<path d="M6 8a6 6 0 0 1 12 0c0 7 3 9 3 9H3s3-2 3-9"/><path d="M10.3 21a1.94 1.94 0 0 0 3.4 0"/></svg>',
);

function nav(currentPath) {
  return NAV_LINKS.map(
    ({ href, label }) =>
      html`<a href="${href}"${href === currentPath ? trusted(' aria-current="page"') : ''}>${label}</a>`,
  );
}

function account(viewer) {
  return html`<div class="account">
    <span id="activity" class="meta" hidden></span>
    <span id="lunas" class="meta">${viewer.signedIn ? `${formatLunas(viewer.lunas)} lunas` : ''}</span>
    <span id="plus" class="pill plus"${viewer.plus ? '' : trusted(' hidden')}>Plus</span>
    <button id="session" class="button secondary" type="button">${viewer.signedIn ? 'Cerrar sesión' : 'Entrar'}</button>
  </div>`;
}

// A panel for whoever drives the dev site (a test, or a person with `make run`): it sets the
// user's state on the server, which every open page then reports.
function statusPanel(viewer) {
  const checked = (on) => (on ? trusted(' checked') : '');
  return html`<details class="status-area" id="status-panel">
      <summary>Estado</summary>
      <form id="status-form" class="status-form" aria-label="Estado del usuario">
        <label>Sesión iniciada <input type="checkbox" name="signedIn"${checked(viewer.signedIn)}></label>
        <label>Lunas <input type="number" name="lunas" min="0" step="1" value="${viewer.lunas ?? ''}"></label>
        <label>VESPERIA+ <input type="checkbox" name="plus"${checked(viewer.plus)}></label>
        <label>Sin leer <input type="number" name="unread" min="0" step="1" value="${viewer.unread}"></label>
        <label>Compartir juego <input type="checkbox" name="shareActivity"${checked(viewer.shareActivity)}></label>
      </form>
    </details>`;
}

function bell(unread) {
  return html`<div class="bell-area">
      <button id="bell" type="button" aria-label="Notificaciones, ${unread} sin leer" aria-expanded="false" aria-controls="bell-panel">${BELL_ICON}<span class="badge">${unread}</span></button>
      <div id="bell-panel" class="bell-panel" hidden>${unread ? `Tienes ${unread} notificaciones sin leer.` : 'No tienes notificaciones nuevas.'}</div>
    </div>`;
}

// The user the page being rendered is for; see `renderFor`.
let currentViewer = SIGNED_IN;

// Renders a page (synchronously) for the given user's state.
export function renderFor(viewer, render) {
  const before = currentViewer;
  currentViewer = viewer;
  try {
    return render();
  } finally {
    currentViewer = before;
  }
}

// Only booleans, numbers and null: nothing in it can end the script element.
function viewerState(viewer) {
  return trusted(JSON.stringify(viewer).replace(/</g, '\\u003c'));
}

// `currentPath` marks the matching navigation link; `scripts` are inline scripts the page needs.
export function layout({ title, currentPath, body, scripts = [] }) {
  const viewer = currentViewer;
  return html`<html lang="es">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>${title} · VESPERIA</title>
<link rel="icon" href="/favicon.ico">
<style>${STYLES}</style>
</head>
<body>
<header class="topbar">
  <a class="brand" href="/">VESPERIA</a>
  <nav class="nav" aria-label="Principal">${nav(currentPath)}</nav>
  ${account(viewer)}
  ${statusPanel(viewer)}
  ${bell(viewer.unread)}
</header>
<main>
${body}
</main>
<footer>VESPERIA · sitio de desarrollo local · los contenidos son ficticios</footer>
<script type="application/json" id="viewer-state">${viewerState(viewer)}</script>
<script>${SITE_SCRIPT}</script>
${scripts.map((script) => html`<script>${script}</script>`)}
</body>
</html>
`;
}
