// Page templates. Each returns a complete document built on the shared layout.
import { caller, conversations, faq, friendRequests, liveNights, posts, rewards } from './content.js';
import { html, trusted } from './html.js';
import { layout } from './layout.js';

function postCard(post) {
  return html`<article class="card">
  <div class="row"><strong>${post.author}</strong><span class="meta">${post.handle} · ${post.when}</span></div>
  <p>${post.text}</p>
  <div class="meta">♥ ${post.likes} · ${post.replies} respuestas</div>
</article>`;
}

function liveCard(night) {
  return html`<a class="card live" href="/noches/${night.id}">
  <span class="pill">EN DIRECTO</span>
  <h3>${night.title}</h3>
  <div class="meta">${night.host} · ${night.city} · ${night.viewers} viendo ahora</div>
</a>`;
}

function feed() {
  return html`<h2>En directo ahora</h2>
<div class="grid">${liveNights.map(liveCard)}</div>
<h2>Lo último</h2>
${posts.map(postCard)}`;
}

export function homePage() {
  return layout({
    title: 'Portada',
    currentPath: '/',
    body: html`<h1>Buenas noches</h1>
<p class="lead">Lo que pasa esta noche en VESPERIA: directos, música y conversación.</p>
${feed()}`,
  });
}

export function startPage() {
  return layout({
    title: 'Inicio',
    currentPath: '/inicio',
    body: html`<div class="row"><h1>Inicio</h1><a class="button" href="/directo">Nueva noche</a></div>
<p class="lead">Tus amistades y las noches que sigues.</p>
${feed()}`,
  });
}

function conversationList() {
  return conversations.map(
    (chat) => html`<div class="card row">
  <div><strong>${chat.name}</strong><div class="meta">${chat.last}</div></div>
  <span class="meta">${chat.when}</span>
</div>`,
  );
}

function requestList() {
  return friendRequests.map(
    (request) => html`<div class="card row">
  <div><strong>${request.name}</strong><div class="meta">${request.mutual} amistades en común</div></div>
  <div class="controls"><button class="button" type="button">Aceptar</button><button class="button secondary" type="button">Rechazar</button></div>
</div>`,
  );
}

const MESSAGE_TABS = [
  { id: 'conversaciones', label: 'Conversaciones', href: '/mensajes', panel: conversationList },
  { id: 'solicitudes', label: 'Solicitudes de amistad', href: '/mensajes?tab=solicitudes', panel: requestList },
];

export function messagesPage({ tab }) {
  const active = MESSAGE_TABS.find((candidate) => candidate.id === tab) ?? MESSAGE_TABS[0];
  const tabs = MESSAGE_TABS.map(
    (candidate) =>
      html`<a role="tab" id="tab-${candidate.id}" href="${candidate.href}" aria-selected="${String(candidate === active)}">${candidate.label}</a>`,
  );
  return layout({
    title: 'Mensajes',
    currentPath: '/mensajes',
    body: html`<h1>Mensajes</h1>
<div class="tabs" role="tablist">${tabs}</div>
<section role="tabpanel" id="panel-${active.id}" aria-labelledby="tab-${active.id}">
${active.panel()}
</section>`,
  });
}

export function rewardsPage() {
  return layout({
    title: 'Recompensas',
    currentPath: '/recompensas',
    body: html`<h1>Recompensas</h1>
<p class="lead">Tienes <strong>1.840 lunas</strong>. Las ganas participando en los directos.</p>
${rewards.map(
  (reward) => html`<div class="card row">
  <div><strong>${reward.title}</strong><div class="meta">${reward.detail}</div></div>
  <button class="button secondary" type="button">Canjear · ${reward.cost} lunas</button>
</div>`,
)}`,
  });
}

export function subscriptionPage() {
  return layout({
    title: 'Suscripción',
    currentPath: '/cuenta/suscripcion',
    body: html`<h1>Tu suscripción</h1>
<div class="card">
  <h2>Vesperia Plus · mensual</h2>
  <p>4,99 € al mes. Próxima renovación: 1 de cada mes.</p>
  <ul class="meta"><li>Directos sin anuncios</li><li>Chat con colores</li><li>Grabaciones durante 30 días</li></ul>
  <div class="controls"><button class="button" type="button">Cambiar plan</button><button class="button secondary" type="button">Cancelar suscripción</button></div>
</div>
<div class="card">
  <h2>Privacidad</h2>
  <label><input type="checkbox" id="share-activity"> Mostrar a tus amistades a qué juegas (con la aplicación de escritorio)</label>
</div>`,
  });
}

export function helpPage() {
  return layout({
    title: 'Ayuda',
    currentPath: '/ayuda',
    body: html`<h1>Centro de ayuda</h1>
<p class="lead">Respuestas a las preguntas más frecuentes.</p>
${faq.map((item) => html`<details class="card"><summary><strong>${item.question}</strong></summary><p>${item.answer}</p></details>`)}`,
  });
}

export function nightPage({ id }) {
  return layout({
    title: `Noche ${id}`,
    currentPath: null,
    body: html`<span class="pill">EN DIRECTO</span>
<h1>Noche n.º <span id="night-id">${id}</span></h1>
<p class="lead">Una noche de música y conversación en directo. Entra y saluda en el chat.</p>
<div class="controls"><a class="button" href="/directo">Ver en directo</a><a class="button secondary" href="/">Volver a la portada</a></div>`,
  });
}

// Asks for full screen on the player and reports every change (and any refusal) to the
// dev site's event log. Falls back to the prefixed API for older WebKit.
const LIVE_SCRIPT = trusted(`
(() => {
  const player = document.getElementById('player');
  const button = document.getElementById('fullscreen');
  const report = (event) =>
    fetch('/__dev/event', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(event),
      keepalive: true,
    }).catch(() => {});
  const fullscreenElement = () => document.fullscreenElement || document.webkitFullscreenElement || null;

  button.addEventListener('click', () => {
    const request = player.requestFullscreen || player.webkitRequestFullscreen;
    if (!request) {
      report({ type: 'fullscreen-error', message: 'full screen is not supported' });
      return;
    }
    Promise.resolve(request.call(player)).catch((error) =>
      report({ type: 'fullscreen-error', message: String(error) }),
    );
  });

  const changeEvent = 'onfullscreenchange' in document ? 'fullscreenchange' : 'webkitfullscreenchange';
  document.addEventListener(changeEvent, () => {
    report({ type: 'fullscreen', state: fullscreenElement() !== null });
  });
  // Once the page has rendered, its autofocus has run: a key the user presses now reaches the button.
  requestAnimationFrame(() => setTimeout(() => {
    report({ type: 'live-ready', focused: document.activeElement === button });
  }));
})();
`);

export function livePage() {
  return layout({
    title: 'Directo',
    currentPath: '/directo',
    body: html`<h1>Sesión acústica desde Valparaíso</h1>
<p class="lead">Lucía Marín · 87 viendo ahora</p>
<div id="player">
  <video muted playsinline></video>
  <div class="overlay"><span class="pill">EN DIRECTO</span><span class="meta">Lucía Marín</span></div>
</div>
<div class="controls">
  <button id="fullscreen" class="button" type="button" autofocus>Pantalla completa</button>
  <button class="button secondary" type="button">Seguir</button>
</div>`,
    scripts: [LIVE_SCRIPT],
  });
}

// A voice call: takes the microphone once accepted (at once with ?aceptar=1), shows whether the
// track really carries sound, measured on what it delivers, and reports each change of that to
// the event log ("call-sound"); it has a mute button (?silenciado=1 presses it on joining). The
// track is left on window.callTrack for tests. The page registers the site's service worker.
// Where the engine has peer connections, the call goes out through one and arrives at another in
// this page, the call's far end: each change of the connection is reported ("call-connection"),
// and with ?medir=1 the loudness (RMS) of both ends over every half second ("call-level").
const CALL_SCRIPT = trusted(`
(() => {
  'use strict';
  const params = new URLSearchParams(location.search);
  const state = document.getElementById('call-state');
  const accept = document.getElementById('accept');
  const mute = document.getElementById('mute');
  const mic = document.getElementById('mic');
  const sound = document.getElementById('sound');
  const report = (event) =>
    fetch('/__dev/event', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(event) }).catch(() => {});
  let track = null;
  // A measured call takes the microphone as it is: voice processing would fade a steady tone.
  const measuring = params.get('medir') === '1';
  const RAW = { echoCancellation: false, noiseSuppression: false, autoGainControl: false };
  report({ type: 'call-page', rtc: typeof RTCPeerConnection });

  function showMic() {
    mic.textContent = track.enabled ? 'Micrófono abierto' : 'Micrófono silenciado';
    mute.textContent = track.enabled ? 'Silenciar' : 'Activar micrófono';
    mute.setAttribute('aria-pressed', String(!track.enabled));
  }

  function analyserOf(context, stream) {
    const analyser = context.createAnalyser();
    context.createMediaStreamSource(stream).connect(analyser);
    return analyser;
  }

  function rms(samples) {
    let sum = 0;
    for (const sample of samples) sum += sample * sample;
    return Math.sqrt(sum / samples.length);
  }

  // Reads the microphone's own stream until the call connects, and from then on what the far end
  // gets: Chromium's Web Audio may hear a local track go quiet after it is switched back on,
  // although the call still carries it.
  function meter(context, stream) {
    let analyser = analyserOf(context, stream);
    const samples = new Float32Array(analyser.fftSize);
    let reported = null;
    setInterval(() => {
      analyser.getFloatTimeDomainData(samples);
      const loud = samples.some((sample) => Math.abs(sample) > 0.01);
      sound.dataset.sound = loud ? 'on' : 'off';
      sound.textContent = loud ? 'Se te oye' : 'No se te oye';
      if (reported !== loud) report({ type: 'call-sound', sound: loud ? 'on' : 'off' });
      reported = loud;
    }, 50);
    return { follow: (far) => { analyser = analyserOf(context, far); } };
  }

  // The mean RMS of each stream over windows of ten looks, 50 ms apart.
  function measure(context, streams) {
    const ends = Object.entries(streams).map(([end, stream]) => {
      const analyser = analyserOf(context, stream);
      return { end, analyser, samples: new Float32Array(analyser.fftSize), sum: 0 };
    });
    let looks = 0;
    let count = 0;
    setInterval(() => {
      for (const end of ends) {
        end.analyser.getFloatTimeDomainData(end.samples);
        end.sum += rms(end.samples);
      }
      if (++looks < 10) return;
      const level = { type: 'call-level', window: count++, audio: context.state };
      for (const end of ends) {
        level[end.end] = Number((end.sum / looks).toFixed(4));
        end.sum = 0;
      }
      looks = 0;
      report(level);
    }, 50);
  }

  // Chromium hands a remote stream to Web Audio only while a media element plays it.
  function play(stream) {
    const audio = new Audio();
    audio.muted = true;
    audio.srcObject = stream;
    audio.play().catch(() => {});
    return stream;
  }

  async function connect(stream) {
    const near = new RTCPeerConnection();
    const far = new RTCPeerConnection();
    near.onicecandidate = (event) => event.candidate && far.addIceCandidate(event.candidate);
    far.onicecandidate = (event) => event.candidate && near.addIceCandidate(event.candidate);
    near.onconnectionstatechange = () => {
      report({ type: 'call-connection', state: near.connectionState });
      if (near.connectionState === 'connected') state.textContent = 'En llamada, conectada';
    };
    const arrived = new Promise((resolve) => {
      far.ontrack = (event) => resolve(play(event.streams[0] || new MediaStream([event.track])));
    });
    for (const sent of stream.getAudioTracks()) near.addTrack(sent, stream);
    await near.setLocalDescription(await near.createOffer());
    await far.setRemoteDescription(near.localDescription);
    await far.setLocalDescription(await far.createAnswer());
    await near.setRemoteDescription(far.localDescription);
    window.callPeers = { near, far };
    return arrived;
  }

  async function join() {
    accept.hidden = true;
    state.textContent = 'Conectando…';
    let stream;
    try {
      stream = await navigator.mediaDevices.getUserMedia(measuring ? { audio: RAW } : { audio: true });
    } catch (error) {
      state.textContent = 'No se pudo usar el micrófono';
      report({ type: 'call-error', name: error.name });
      return;
    }
    track = stream.getAudioTracks()[0];
    window.callTrack = track;
    mute.disabled = false;
    state.textContent = 'En llamada';
    if (params.get('silenciado') === '1') mute.click();
    showMic();
    const context = new AudioContext();
    context.resume().catch(() => {});
    const soundMeter = meter(context, stream);
    report({ type: 'call-joined', call: params.get('llamada') });
    if (typeof RTCPeerConnection === 'undefined') return;
    try {
      const heard = await connect(stream);
      soundMeter.follow(heard);
      if (measuring) measure(context, { near: stream, far: heard });
    } catch (error) {
      report({ type: 'call-connection', state: 'error', message: String(error) });
    }
  }

  mute.addEventListener('click', () => {
    track.enabled = !track.enabled;
    showMic();
  });
  accept.addEventListener('click', join);
  navigator.serviceWorker?.register('/sw.js').catch(() => {});
  if (params.get('aceptar') === '1') join();
})();
`);

export function callPage() {
  return layout({
    title: 'Llamada',
    currentPath: null,
    body: html`<h1>Llamada con ${caller.name}</h1>
<p id="call-state" class="lead">Llamada entrante</p>
<div class="controls">
  <button id="accept" class="button" type="button">Aceptar</button>
  <button id="mute" class="button secondary" type="button" aria-pressed="false" disabled>Silenciar</button>
</div>
<p class="meta"><span id="mic">Micrófono cerrado</span> · <span id="sound" data-sound="off">No se te oye</span></p>`,
    scripts: [CALL_SCRIPT],
  });
}

export function notFoundPage() {
  return layout({
    title: 'Página no encontrada',
    currentPath: null,
    body: html`<h1>Página no encontrada</h1>
<p class="lead">La dirección que buscas no existe o ya no está disponible.</p>
<a class="button" href="/">Volver a la portada</a>`,
  });
}

// A test page: tries the desktop app's command channel with every command a page might try and
// reports which calls were accepted. With ?frame=top it also embeds itself from the foreign
// address (127.0.0.2), whose answers are reported as the iframe's.
const CHANNEL_PROBE_SCRIPT = trusted(`
(async () => {
  const params = new URLSearchParams(location.search);
  const commands = ['vesperia_status', 'titlebar_state', 'titlebar_action', 'titlebar_gem',
    'window.start_dragging', 'window.toggle_maximize', 'log', 'settings'];
  // A lit gem at the bar's left end, held still, were the app to paint what a page reports.
  const gem = { lit: true, dim: false, gem: { right: 1000, top: 10, width: 16, height: 16 },
    glow: { right: 997, top: 7, width: 22, height: 22 }, gemSteps: [[0, 1]], glowSteps: [[0, 0.7]], cycle: 0 };
  const argsOf = (command) => command === 'titlebar_action' ? { action: params.get('action') || 'focus' }
    : command === 'titlebar_gem' ? gem : {};
  const results = {};
  const channel = window.__SHELL_IPC__;
  for (const command of commands) {
    if (!channel) { results[command] = 'no channel'; continue; }
    try {
      await channel.invoke(command, argsOf(command));
      results[command] = 'accepted';
    } catch (error) {
      results[command] = 'refused: ' + error.message;
    }
  }
  await fetch('/__dev/event', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ type: 'channel', frame: params.get('frame') || 'page', origin: location.origin, results }),
  });
  if (params.get('frame') === 'top') {
    const frame = document.createElement('iframe');
    frame.src = 'http://127.0.0.2:' + location.port + '/pruebas/canal?frame=iframe&action=' + encodeURIComponent(params.get('action') || 'focus');
    document.body.append(frame);
  }
})();
`);

export function channelProbePage() {
  return layout({
    title: 'Prueba del canal',
    currentPath: null,
    body: html`<h1>Prueba del canal de la aplicación</h1>`,
    scripts: [CHANNEL_PROBE_SCRIPT],
  });
}

// A test page embedding a page of another origin (the foreign address) in a frame.
export function framePage({ port }) {
  return layout({
    title: 'Prueba de marco',
    currentPath: null,
    body: html`<h1>Contenido incrustado</h1>
<iframe id="embedded" src="http://127.0.0.2:${port}/ayuda" width="600" height="300"></iframe>`,
  });
}
