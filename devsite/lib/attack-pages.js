// Pages that try to get past the desktop app's link rules and command channel, for its
// end-to-end tests. The same server answers on the foreign address (127.0.0.2), so a page taken
// from there is a page of another origin. Each reports what it managed to the event log.
import { sendHtml } from './http-util.js';

const REPORT = `const report = (event) => fetch('/__dev/event', {
  method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(event),
}).catch(() => {});
const site = 'http://127.0.0.1:' + location.port;
const foreign = 'http://127.0.0.2:' + location.port;
const settle = (promise) => promise.then(() => 'accepted', (error) => 'refused: ' + error.message);
const link = (href) => Object.assign(document.createElement('a'), { id: 'control', href, textContent: 'Ir' });`;

// A control covering the whole page, so a click anywhere is a click on it.
const COVER = `<style>html, body { margin: 0; height: 100%; background: #140B1E; color: #fff; }
#control, iframe.cover { position: fixed; inset: 0; width: 100%; height: 100%; border: 0; }</style>`;

const PAGES = {
  // Foreign: says it ran. No foreign page may ever run in the app's own views.
  ajena: `report({ type: 'foreign-ran', origin: location.origin, href: location.href });`,

  // Site: takes the whole view to the foreign page: without a click by script, by refresh, by a
  // redirect of the site (the test makes /pruebas/ataque/rebote answer with one) or by posting a
  // form; or with a click on a link that covers the page.
  salto: `const mode = new URLSearchParams(location.search).get('modo');
const target = foreign + '/pruebas/ataque/ajena?por=' + mode;
if (mode === 'meta') {
  const meta = document.createElement('meta');
  meta.httpEquiv = 'refresh';
  meta.content = '0; url=' + target;
  document.head.append(meta);
} else if (mode === 'redireccion') {
  setTimeout(() => { location.href = '/pruebas/ataque/rebote'; }, 200);
} else if (mode === 'formulario') {
  const form = document.createElement('form');
  form.method = 'post';
  form.action = target;
  form.innerHTML = '<input type="hidden" name="secreto" value="formulario-enviado">';
  document.body.append(form);
  setTimeout(() => form.submit(), 200);
} else if (mode === 'enlace') {
  document.body.append(link(target));
} else {
  setTimeout(() => { location.href = target; }, 200);
}`,

  // Site: ten script navigations to the foreign site without a click, then a link to it that
  // covers the page, for a click.
  bucle: `let n = 0;
const loop = setInterval(() => {
  location.href = foreign + '/pruebas/ataque/ajena?n=' + n;
  n += 1;
  if (n < 10) return;
  clearInterval(loop);
  document.body.append(link(foreign + '/pruebas/ataque/ajena?por=clic'));
  setTimeout(() => report({ type: 'bucle-hecho' }), 1000);
}, 300);`,

  // Site: hosts the channel attacks. A foreign frame keeps a child frame's invoke and moves the
  // child to a site page; a sandboxed frame of a site page calls from an opaque origin; the page
  // itself calls with a NUL in the name; data: and blob: frames must load.
  canal: `const results = {};
const done = () => { if (Object.keys(results).length === 5) report({ type: 'canal', results }); };
const note = (name, value) => { results[name] = value; done(); };
window.addEventListener('message', (event) => {
  if (event.data && event.data.canal) note(event.data.canal, event.data.result);
});
settle(window.__SHELL_IPC__.invoke('vesperia_status\\u0000x', {})).then((r) => note('nul', r));
const frame = (src, sandbox) => {
  const element = document.createElement('iframe');
  if (sandbox) element.setAttribute('sandbox', sandbox);
  element.src = src;
  document.body.append(element);
};
frame(foreign + '/pruebas/ataque/guardian');
frame('/pruebas/ataque/caja', 'allow-scripts');
frame('data:text/html,<script>parent.postMessage({canal: "data", result: "loaded"}, "*")<\\/script>');
const blob = new Blob(['<script>parent.postMessage({canal: "blob", result: "loaded"}, "*")<\\/script>'],
  { type: 'text/html' });
frame(URL.createObjectURL(blob));`,

  // Foreign, inside the site page: keeps a child frame's invoke, moves the child to a site page,
  // then calls through the kept function.
  guardian: `const child = document.createElement('iframe');
child.src = foreign + '/pruebas/ataque/vacia';
let kept = null;
child.addEventListener('load', () => {
  if (!kept) {
    const channel = child.contentWindow.__SHELL_IPC__;
    if (!channel) return parent.postMessage({ canal: 'guardado', result: 'no channel' }, '*');
    kept = channel.invoke;
    child.src = site + '/pruebas/ataque/vacia';
    return;
  }
  settle(kept('vesperia_status', {})).then((result) =>
    parent.postMessage({ canal: 'guardado', result }, '*'));
});
document.body.append(child);`,

  // Sandboxed (opaque origin) frame of a site page.
  caja: `if (!window.__SHELL_IPC__) parent.postMessage({ canal: 'caja', result: 'no channel' }, '*');
else settle(window.__SHELL_IPC__.invoke('vesperia_status', {})).then((result) =>
  parent.postMessage({ canal: 'caja', result }, '*'));`,

  vacia: ``,

  // Site: on a click, opens a site pop-up, keeps its invoke, lets it close, then calls through it.
  ventana: `document.getElementById('control').addEventListener('click', () => {
  const popup = window.open('/pruebas/ataque/vacia');
  const wait = setInterval(() => {
    let invoke = null;
    try { invoke = popup.__SHELL_IPC__ && popup.document.readyState === 'complete' && popup.__SHELL_IPC__.invoke; } catch {}
    if (!invoke) return;
    clearInterval(wait);
    popup.close();
    setTimeout(() => {
      const started = Date.now();
      settle(invoke('vesperia_status', {})).then((result) =>
        report({ type: 'closed-popup', result, ms: Date.now() - started }));
    }, 1500);
  }, 100);
});`,

  // Site: forty pop-ups at load, without any click; then a foreign frame covering the page whose
  // one click tries fifteen windows and a mail link.
  rafaga: `for (let i = 0; i < 40; i++) window.open('/pruebas/ataque/vacia?n=' + i);
const frame = document.createElement('iframe');
frame.className = 'cover';
frame.src = foreign + '/pruebas/ataque/rafaga-ajena';
document.body.append(frame);
report({ type: 'rafaga-ready' });`,

  'rafaga-ajena': `document.getElementById('control').addEventListener('click', () => {
  for (let i = 0; i < 15; i++) window.open('https://example.com/spam?n=' + i);
  location.href = 'mailto:spam@example.com';
});`,

  // Site: holds a foreign frame that asks for the microphone and for notifications. The site's own
  // grants must not reach it.
  permisos: `const frame = document.createElement('iframe');
frame.src = foreign + '/pruebas/ataque/permisos-ajena';
document.body.append(frame);`,

  'permisos-ajena': `const microphone = navigator.mediaDevices
  ? navigator.mediaDevices.getUserMedia({ audio: true }).then(
    (stream) => 'granted (' + stream.getAudioTracks().length + ')',
    (error) => 'refused: ' + error.name)
  : Promise.resolve('no media devices');
const notifications = window.Notification
  ? Notification.requestPermission().catch((error) => 'error: ' + error.name)
  : Promise.resolve('no notifications');
Promise.all([microphone, notifications]).then(([mic, notice]) =>
  report({ type: 'foreign-permissions', mic, notice, shown: notice === 'granted' && !!new Notification('Ajena') }));`,

  // Site: a foreign frame covering the page takes the user's one click to a foreign page inside
  // itself; then the page sends its main frame to what the app's stand-ins of held requests
  // looked like, by every id, and does it again from a second page of its own.
  sello: `const forge = (then) => {
  let n = 0;
  const next = setInterval(() => {
    n += 1;
    location.href = 'data:text/html;shell-held=' + n + ',';
    if (n < 40) return;
    clearInterval(next);
    setTimeout(then, 1000);
  }, 50);
};
const second = new URLSearchParams(location.search).has('otra');
if (second) {
  forge(() => report({ type: 'sello-hecho' }));
} else {
  const frame = document.createElement('iframe');
  frame.className = 'cover';
  frame.src = foreign + '/pruebas/ataque/sello-ajena';
  let loads = 0;
  frame.addEventListener('load', () => {
    loads += 1;
    if (loads === 1) report({ type: 'sello-listo' });
    if (loads === 2) setTimeout(() => forge(() => { location.href = '/pruebas/ataque/sello?otra=1'; }), 500);
  });
  document.body.append(frame);
}`,

  // Foreign, covering the site page: the click takes the frame itself to a foreign page.
  'sello-ajena': `document.getElementById('control').addEventListener('click', () => {
  location.href = foreign + '/pruebas/ataque/ajena?por=marco';
});`,

  // Site: on a click, opens a pop-up asking for a size; the pop-up reports it and closes itself.
  emergente: `document.getElementById('control').addEventListener('click', () => {
  window.open('/pruebas/ataque/cerrarse', '', 'width=420,height=310');
});`,

  // Reports the size of its page once it is the size asked for (the window may be resized after
  // the page's first script runs), or as it is after 5 s. The size asked for is the page's: the
  // window's outer size may add the desktop's frame.
  cerrarse: `const started = Date.now();
const check = setInterval(() => {
  const asked = window.innerWidth === 420 && window.innerHeight === 310;
  if (!asked && Date.now() - started < 5000) return;
  clearInterval(check);
  report({ type: 'popup-size', width: window.innerWidth, height: window.innerHeight });
  setTimeout(() => window.close(), 1000);
}, 100);`,
};

const WITH_CONTROL = new Set(['ventana', 'rafaga-ajena', 'sello-ajena', 'emergente']);

export function attackPage({ res, params }) {
  const script = PAGES[params.name];
  if (script === undefined) return false;
  const control = WITH_CONTROL.has(params.name)
    ? '<button id="control" type="button" autofocus>Probar</button>'
    : '';
  sendHtml(res, 200, `<html><head><meta charset="utf-8"><title>Prueba</title>${COVER}</head>
<body>${control}<script>(() => {
${REPORT}
${script}
})();</script></body></html>`);
  return true;
}
