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

// Creates a notification of its own on load (?titulo=…&cuerpo=…) and reports what happens to it:
// the permission it found, then its show, click, close and error events, with the click's page.
export function notificationProbePage({ query }) {
  const title = query.get('titulo') ?? 'Aviso de la página';
  const body = query.get('cuerpo') ?? 'Una notificación creada por la página';
  const script = trusted(`(() => {
  ${REPORT}
  const data = JSON.parse(document.getElementById('probe').textContent);
  report({ type: 'page-notification', event: 'permission', permission: Notification.permission });
  const notice = new Notification(data.title, { body: data.body });
  for (const name of ['show', 'click', 'close', 'error']) {
    notice.addEventListener(name, () => report({ type: 'page-notification', event: name, title: data.title }));
  }
})();`);
  const probe = trusted(
    `<script id="probe" type="application/json">${JSON.stringify({ title, body }).replace(/</g, '\\u003c')}</script>`,
  );
  return layout({
    title: 'Prueba de notificaciones',
    currentPath: null,
    body: html`${probe}<h1>Prueba de notificaciones</h1>`,
    scripts: [script],
  });
}

// Creates many large notifications of its own, a few at a time, and keeps none of them:
// ?cuantas=N (at most 5000), ?titulo=T and ?cuerpo=B characters each (at most 1e6). Reports
// {type: 'page-notification', event: 'flood', created: N} once all are made.
export function notificationFloodPage({ query }) {
  const bounded = (name, fallback, max) => {
    const value = Number.parseInt(query.get(name) ?? '', 10);
    return Number.isInteger(value) && value >= 0 ? Math.min(value, max) : fallback;
  };
  const settings = {
    count: bounded('cuantas', 2000, 5000),
    title: bounded('titulo', 5000, 1e6),
    body: bounded('cuerpo', 100000, 1e6),
  };
  const script = trusted(`(async () => {
  ${REPORT}
  const { count, title, body } = ${JSON.stringify(settings)};
  for (let made = 0; made < count; made += 1) {
    new Notification(String(made) + 'T'.repeat(title), { body: 'B'.repeat(body) });
    // A pause now and then, so the app takes them over as they come.
    if (made % 20 === 19) await new Promise((resolve) => setTimeout(resolve, 0));
  }
  await report({ type: 'page-notification', event: 'flood', created: count });
})();`);
  return layout({
    title: 'Prueba de avalancha de notificaciones',
    currentPath: null,
    body: html`<h1>Prueba de avalancha de notificaciones</h1>`,
    scripts: [script],
  });
}

// Tries to hand the app a forged realtime frame (a call) through its command channel, and reports
// whether the channel took it. ?frame=top also embeds itself from this origin and from the foreign
// address (127.0.0.2): frames of a page must never reach the frame reader.
export function socketIntruderPage({ query }) {
  const frame = query.get('frame') ?? 'page';
  const script = trusted(`(async () => {
  ${REPORT}
  const frame = ${JSON.stringify(frame).replace(/</g, "\\u003c")};
  const message = JSON.stringify({ event: 'postgres_changes', payload: { data: {
    type: 'INSERT', schema: 'public', table: 'notifications',
    record: { id: 'forged-' + frame, kind: 'call', body: 'Intruso (' + frame + ') te está llamando', href: '/llamadas' },
  } } });
  const params = JSON.stringify({ response: { opcode: 1, payloadData: message } });
  let result = 'no channel';
  if (window.__SHELL_IPC__) {
    try {
      await window.__SHELL_IPC__.invoke('vesperia_socket_frame', { params });
      result = 'accepted';
    } catch (error) {
      result = 'refused: ' + error.message;
    }
  }
  await report({ type: 'socket-intruder', frame, origin: location.origin, result });
  if (frame === 'top') {
    for (const [host, name] of [[location.hostname, 'same'], ['127.0.0.2', 'foreign']]) {
      const embedded = document.createElement('iframe');
      embedded.src = 'http://' + host + ':' + location.port + '/pruebas/intruso?frame=' + name;
      document.body.append(embedded);
    }
  }
})();`);
  return layout({
    title: 'Prueba de intrusión',
    currentPath: null,
    body: html`<h1>Prueba de intrusión</h1>`,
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

// A day's use in minutes, for the soak benchmark: a notification of the page's own every
// ?cada= milliseconds (2000 by default), each with a new title and a body of some size; the page
// follows the realtime channel like every site page.
export function soakPage({ query }) {
  const every = Math.max(100, Number(query.get('cada')) || 2000);
  const script = trusted(`(() => {
  ${REPORT}
  let count = 0;
  setInterval(() => {
    count += 1;
    new Notification('Aviso ' + count, { body: ('Mensaje ' + count + ' ').repeat(200) });
    report({ type: 'soak', count, permission: Notification.permission });
  }, ${every});
})();`);
  return layout({
    title: 'Prueba de resistencia',
    currentPath: null,
    body: html`<h1>Prueba de resistencia</h1>`,
    scripts: [script],
  });
}

// Measures how quickly the app's main loop answers: the page sends its status to the app over and
// over, and every 250 ms reports {"type":"main-loop","worst":ms,"rounds":n}: the slowest answer
// since the last report, or how long the answer now awaited has taken so far, if longer.
export function mainLoopProbePage() {
  const script = trusted(`(() => {
  ${REPORT}
  let worst = 0;
  let rounds = 0;
  let asked = null;
  const pause = () => new Promise((resolve) => setTimeout(resolve, 20));
  (async () => {
    for (;;) {
      asked = performance.now();
      await window.vesperiaDesktop.setStatus({});
      worst = Math.max(worst, performance.now() - asked);
      asked = null;
      rounds += 1;
      await pause();
    }
  })();
  setInterval(() => {
    const waiting = asked === null ? 0 : performance.now() - asked;
    report({ type: 'main-loop', worst: Math.round(Math.max(worst, waiting)), rounds });
    worst = 0;
    rounds = 0;
  }, 250);
})();`);
  return layout({
    title: 'Prueba de respuesta',
    currentPath: null,
    body: html`<h1>Prueba de respuesta</h1>`,
    scripts: [script],
  });
}

// Leaves for `?a=` (a path of the site) the way `?modo=` says: `script` sets location.href,
// `historia` only changes the address with history.pushState. Posts
// {type: 'history-page', modo} once it has; with `script` the page is on its way out by then,
// so the post may be lost with it.
export function historyProbePage({ query }) {
  const script = trusted(`(() => {
  ${REPORT}
  const params = new URLSearchParams(location.search);
  const to = params.get('a') || '/';
  const mode = params.get('modo');
  setTimeout(() => {
    if (mode === 'historia') history.pushState({}, '', to);
    else location.href = to;
    report({ type: 'history-page', modo: mode });
  }, 300);
})();`);
  return layout({
    title: 'Prueba de historial',
    currentPath: null,
    body: html`<h1>Prueba de historial</h1><p>${query.get('modo') || ''}</p>`,
    scripts: [script],
  });
}

// The browser keys and the context menu: a text field (?texto= its text, Spanish), a link
// (?enlace= its address) over the lower half of the page, a frame (?marco= its address) over the
// whole page, and a page that tries to keep every Ctrl and function key for itself. Reports
// {type: 'keys-page', event: 'load'|'resize', width: innerWidth, ratio: devicePixelRatio} on each
// load and each change of its viewport (zoom changes it), {type: 'keys-page', event: 'key', key,
// ctrl} for each key the page receives and {type: 'keys-page', event: 'text', value} for each
// change of the text field, which sits at the page's top-left corner.
export function keysProbePage({ query }) {
  const text = query.get('texto') ?? '';
  const link = query.get('enlace');
  const frame = query.get('marco');
  const script = trusted(`(() => {
  ${REPORT}
  const state = (event) => report({ type: 'keys-page', event, width: window.innerWidth, ratio: window.devicePixelRatio });
  state('load');
  window.addEventListener('resize', () => state('resize'));
  window.addEventListener('keydown', (event) => {
    // What a page keeps from a browser's keys; typing still reaches the field.
    if (event.ctrlKey || event.key.startsWith('F')) event.preventDefault();
    report({ type: 'keys-page', event: 'key', key: event.key, ctrl: event.ctrlKey });
  }, true);
  window.addEventListener('wheel', (event) => event.preventDefault(), { passive: false });
  const field = document.getElementById('texto');
  field.addEventListener('input', () => report({ type: 'keys-page', event: 'text', value: field.value }));
})();`);
  const style = trusted(`<style>#texto { position: fixed; left: 0; top: 0; z-index: 100; margin: 0; padding: 0; font: 32px sans-serif; width: 90%; height: 3em; }
#enlace { position: fixed; left: 0; right: 0; bottom: 0; height: 50%; display: block; font: 32px sans-serif; }
#marco { position: fixed; inset: 0; width: 100%; height: 100%; border: 0; }</style>`);
  return layout({
    title: 'Prueba de teclas',
    currentPath: null,
    body: html`${style}<h1>Prueba de teclas</h1>
<textarea id="texto" lang="es" spellcheck="true" autofocus>${text}</textarea>
${link ? html`<a id="enlace" href="${link}">Un enlace</a>` : ''}
${frame ? html`<iframe id="marco" src="${frame}"></iframe>` : ''}`,
    scripts: [script],
  });
}

// The live-video codecs: a five-second H.264/AAC clip (from --media-dir) played in a <video>,
// either from its file (?modo=archivo) or fed through Media Source Extensions as fragmented MP4
// (?modo=mse). Reports {type: 'video', event: 'support', mode, canPlay, mse} (what the engine says
// of the clip's type) on load; {type: 'video', event: 'third-second', mode, position, width,
// height, color: [r, g, b], frames, level} once the clip has played past its third second: the
// colour at the middle of the frame then shown, the frames decoded so far and the loudest sample
// of the sound heard until then (0 to 1); and {type: 'video', event: 'error', mode, where, message}
// for a failure.
export function videoProbePage({ query }) {
  const mode = query.get('modo') === 'mse' ? 'mse' : 'archivo';
  const script = trusted(`(() => {
  ${REPORT}
  const mode = ${JSON.stringify(mode)};
  const type = 'video/mp4; codecs="avc1.42E01E, mp4a.40.2"';
  const video = document.getElementById('clip');
  const fail = (where, error) =>
    report({ type: 'video', event: 'error', mode, where, message: String((error && error.message) || error) });
  report({
    type: 'video', event: 'support', mode, canPlay: video.canPlayType(type),
    mse: typeof MediaSource === 'function' && MediaSource.isTypeSupported(type),
  });
  video.addEventListener('error', () => fail('video', video.error && (video.error.message || video.error.code)));
  if (mode === 'mse') {
    const source = new MediaSource();
    source.addEventListener('sourceopen', async () => {
      try {
        const buffer = source.addSourceBuffer(type);
        const answer = await fetch('/pruebas/medios/clip-fragmentado.mp4');
        if (!answer.ok) throw new Error('HTTP ' + answer.status);
        buffer.addEventListener('updateend', () => source.endOfStream(), { once: true });
        buffer.addEventListener('error', () => fail('source-buffer', 'append failed'));
        buffer.appendBuffer(await answer.arrayBuffer());
      } catch (error) {
        fail('mse', error);
      }
    }, { once: true });
    video.src = URL.createObjectURL(source);
  } else {
    video.src = '/pruebas/medios/clip.mp4';
  }
  video.play().catch((error) => fail('play', error));
  // The sound as the page hears it, through Web Audio.
  let level = 0;
  let analyser = null;
  try {
    const audio = new AudioContext();
    analyser = audio.createAnalyser();
    audio.createMediaElementSource(video).connect(analyser);
    analyser.connect(audio.destination);
    audio.resume().catch(() => {});
  } catch (error) {
    fail('audio', error);
  }
  const samples = new Float32Array(2048);
  const listen = () => {
    if (!analyser) return;
    analyser.getFloatTimeDomainData(samples);
    for (const sample of samples) level = Math.max(level, Math.abs(sample));
  };
  const listening = setInterval(listen, 20);
  const canvas = document.createElement('canvas');
  canvas.width = video.width;
  canvas.height = video.height;
  let done = false;
  video.addEventListener('timeupdate', () => {
    if (done || video.currentTime < 3) return;
    done = true;
    clearInterval(listening);
    listen();
    const context = canvas.getContext('2d');
    context.drawImage(video, 0, 0, canvas.width, canvas.height);
    const [r, g, b] = context.getImageData(canvas.width / 2, canvas.height / 2, 1, 1).data;
    report({
      type: 'video', event: 'third-second', mode, position: video.currentTime,
      width: video.videoWidth, height: video.videoHeight, color: [r, g, b],
      frames: video.getVideoPlaybackQuality().totalVideoFrames, level,
    });
  });
})();`);
  return layout({
    title: 'Prueba de vídeo',
    currentPath: null,
    body: html`<h1>Prueba de vídeo</h1><video id="clip" width="320" height="240" playsinline></video>`,
    scripts: [script],
  });
}
