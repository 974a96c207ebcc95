// Pages that exist only on the dev site, for the desktop app's end-to-end tests.
import { html, trusted } from './html.js';
import { layout } from './layout.js';

// Reports what the page saw to the dev site's event log.
const REPORT = `const report = (event) => fetch('/__dev/event', {
  method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(event),
}).catch(() => {});`;

// One control covering the page, so a click anywhere (a user's gesture) follows or opens the link:
//   ?go=URL     a plain link         ?blank=URL  a link with target=_blank
//   ?open=URL   a button calling window.open(URL)
//   ?mic=1      asks for the microphone on load and reports the outcome
export function linkProbePage({ query }) {
  const go = query.get('go');
  const blank = query.get('blank');
  const open = query.get('open');
  const script = trusted(`(() => {
  ${REPORT}
  const open = document.getElementById('open');
  if (open) open.addEventListener('click', () => window.open(open.dataset.url));
  // Whenever the window comes back, the control takes the keyboard again.
  const control = document.querySelector('[autofocus]');
  if (control) window.addEventListener('focus', () => control.focus());
  if (new URLSearchParams(location.search).get('mic') === '1') {
    navigator.mediaDevices.getUserMedia({ audio: true })
      .then((stream) => report({ type: 'mic', result: 'granted', tracks: stream.getAudioTracks().length }))
      .catch((error) => report({ type: 'mic', result: 'refused', name: error.name }));
  }
})();`);
  // The control covers the page, so a click anywhere on it is a click on the control.
  const cover = trusted('<style>#go, #blank, #open { position: fixed; inset: 0; z-index: 10; }</style>');
  return layout({
    title: 'Prueba de enlaces',
    currentPath: null,
    body: html`${cover}<h1>Prueba de enlaces</h1>
${go ? html`<a id="go" class="button" href="${go}" autofocus>Seguir el enlace</a>` : ''}
${blank ? html`<a id="blank" class="button" href="${blank}" target="_blank" autofocus>Abrir en otra ventana</a>` : ''}
${open ? html`<button id="open" class="button" type="button" data-url="${open}" autofocus>Abrir ventana</button>` : ''}`,
    scripts: [script],
  });
}

// A small page for the start-up benchmark: its first script, in the head, reports the moment it
// runs (the page's own clock, ms since the epoch) as {"type":"first-script","at":…}.
export function startupProbePage() {
  return `<html lang="es">
<head>
<meta charset="utf-8">
<title>VESPERIA</title>
<meta name="color-scheme" content="dark">
<script>(() => {
  const at = Date.now();
  ${REPORT}
  report({ type: 'first-script', at });
})();</script>
<style>body { margin: 0; padding: 48px; background: #140B1E; color: #F1EEF6; font: 15px/1.5 sans-serif; }</style>
</head>
<body>
<h1>VESPERIA</h1>
<p>Noches en directo, mensajes y amigos.</p>
</body>
</html>`;
}
