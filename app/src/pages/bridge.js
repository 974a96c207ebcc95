// The page bridge. The application injects this text, wrapped as the body of
// `(function (BOOT) { ... })(boot)`, at document start into the main frame of every document of
// the site web view and of every pop-up window. BOOT holds five strings: `window` (the label of
// the window holding the web view), `site` (the site's base URL), `start` (the page to open first)
// `version` (the application's version) and `platform` ("windows" or "linux", the system it runs on);
// and `offline`, true only when the start screen is to show its offline panel at once.
//
// It fills in what a browser tab has and the embedded engine lacks, without changing the site:
// no web push (the application notifies natively), native notification clicks answered inside
// the page, a microphone that stays silent unless the push-to-talk key is held, the bell panel for
// the title bar's inbox button, the user's status for the title bar, and the game open on the PC.
//
// Only the functions defined on `__VESPERIA_DESKTOP__` are called by the application, always as
// guarded evaluations; the site sees `vesperiaDesktop`.
"use strict";

const ASSET_SCHEME = "asset:";
const ASSET_HOST = "shell.invalid";

// Where a notification without a usable link leads.
const DEFAULT_HREF = "/inicio";
// The friend-requests list.
const REQUESTS_HREF = "/mensajes?tab=solicitudes";
const MESSAGES_HREF = "/mensajes";

const FRIENDS_EVENT = "vesperia:friends-changed";
const ACTIVITY_EVENT = "vesperia:desktop-activity";
const CALL_MESSAGE = "vesperia:call";
const IPC_MISSING = "VESPERIA: IPC not available";
const STATUS_COMMAND = "vesperia_status";

const MAX_PATH_LENGTH = 500;
// Any code unit up to the space, and DEL.
const CONTROL_OR_SPACE = /[\u0000-\u0020\u007f]/;
// "?" or "&", "llamada=", then the 36 characters of a call id; whatever follows does not matter.
const CALL_ID = /[?&]llamada=([0-9a-f-]{36})/;
// A friend's page: "/" and a user name, nothing else.
const USER_PAGE = /^\/([A-Za-z0-9_.]{3,24})$/;
const BELL = 'button[aria-label^="Notificaciones"]';
const BELL_COUNT = /(\d+) sin leer/;
const BELL_DEBOUNCE_MS = 300;
// Longest friend or game name shown, in UTF-16 code units.
const NAME_LIMIT = 60;

// Push-to-talk: whether it is active, and whether its key is held.
let pushToTalkOn = false;
let keyHeld = false;
// The microphone tracks the gate controls, and the `enabled` value the page last set on each.
const adoptedTracks = new Set();
const wantedEnabled = new WeakMap();
// The built-in `enabled` accessor, once the gate is installed.
let builtInEnabled = null;

// The unread count the bell fallback last reported (-1: none yet), and its pending timer.
let lastBellCount = -1;
let bellTimer = 0;

// The game the application reported: a frozen object with `name`, or null.
let activity = null;

// ---- kinds of page -----------------------------------------------------------------------------

function isAssetPage() {
  return location.hostname === ASSET_HOST || location.protocol === ASSET_SCHEME;
}

// The site's own origin, and any https page of the site host or of one of its subdomains.
function isSite(url, site) {
  if (url.origin === site.origin) return true;
  const host = url.hostname;
  return (
    url.protocol === "https:" && (host === site.hostname || host.endsWith("." + site.hostname))
  );
}

function isObject(value) {
  return typeof value === "object" && value !== null;
}

// ---- the command channel -----------------------------------------------------------------------

// The shell defines `__SHELL_IPC__` in every frame before the page's scripts run.
function invoke(command, args) {
  const channel = window.__SHELL_IPC__;
  if (!isObject(channel) || typeof channel.invoke !== "function") {
    return Promise.reject(new Error(IPC_MISSING));
  }
  return channel.invoke(command, args);
}

// ---- links -------------------------------------------------------------------------------------

// The site-path rule: a normalised path of this site (path, query and fragment), or null. The
// application applies the same rule natively to every link that comes from outside.
// The length of `text` in UTF-8 bytes, the unit the native twin of samePath counts in.
function utf8Length(text) {
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    if (unit < 0x80) bytes += 1;
    else if (unit < 0x800) bytes += 2;
    else if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        bytes += 4;
        i++;
      } else bytes += 3;
    } else bytes += 3;
  }
  return bytes;
}

function samePath(value) {
  if (typeof value !== "string" || value[0] !== "/" || utf8Length(value) > MAX_PATH_LENGTH) {
    return null;
  }
  if (value[1] === "/" || value[1] === "\\") return null;
  if (CONTROL_OR_SPACE.test(value)) return null;
  let url;
  try {
    url = new URL(value, location.origin);
  } catch {
    return null;
  }
  if (url.origin !== location.origin) return null;
  // Cut from the serialised URL: `search` and `hash` drop an empty query or fragment ("/a?").
  const path = url.href.slice(url.origin.length);
  return path.startsWith("//") ? null : path;
}

function goTo(href) {
  const target = new URL(samePath(href) ?? DEFAULT_HREF, location.origin).href;
  if (target !== location.href) location.assign(target);
}

function postJson(path, body) {
  return fetch(path, {
    method: "POST",
    credentials: "same-origin",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
}

// ---- native notification clicks ----------------------------------------------------------------

function callIdOf(href) {
  const match = href === null ? null : CALL_ID.exec(href);
  return match ? match[1] : null;
}

// Accepting or opening a call is the site's call layer's business: it listens for messages from
// its service worker. Without a service worker container the call page is opened directly.
function openCall(href, accept) {
  const container = navigator.serviceWorker;
  if (container) {
    const data = { type: CALL_MESSAGE, href, action: accept ? "accept" : "open" };
    container.dispatchEvent(new MessageEvent("message", { data }));
    return;
  }
  location.assign(new URL(accept ? href + "&aceptar=1" : href, location.origin).href);
}

function activateCall(href, action) {
  const id = callIdOf(href);
  if (action === "decline") {
    // A decline opens nothing: the window may well stay hidden.
    if (id !== null) postJson("/api/calls/decline", { call: id }).catch(() => {});
    return;
  }
  if (id === null) {
    goTo(href);
    return;
  }
  openCall(href, action === "accept");
}

// The body of an answer, or an empty object when it is not JSON.
function readJson(response) {
  return response.json().catch(() => ({}));
}

function friendName(body, user) {
  const name = isObject(body) ? body.name : undefined;
  return typeof name === "string" && name !== "" ? name.slice(0, NAME_LIMIT) : "@" + user;
}

// The application shows page notifications natively; a click leads to the friend's page.
function announceFriend(name, user) {
  try {
    const notice = new Notification("Ahora sois amigos", {
      body: "Ya puedes escribir a " + name + " en VESPERIA.",
    });
    notice.addEventListener("click", () => goTo("/" + user));
  } catch {
    // No notifications in this page: the friends list already shows the news.
  }
}

async function answerFriendRequest(id, user, action) {
  const body = Number.isSafeInteger(id) ? { request_id: id } : {};
  body.from_user = user;
  body.action = action;
  const response = await postJson("/api/friends/respond", body).catch(() => null);
  // 409: answered already, elsewhere.
  if (response === null || !(response.ok || response.status === 409)) {
    goTo(REQUESTS_HREF);
    return;
  }
  window.dispatchEvent(new Event(FRIENDS_EVENT));
  if (action === "accept" && response.ok) {
    announceFriend(friendName(await readJson(response), user), user);
  }
}

function activateFriendRequest(n, user, action) {
  if (action !== "accept" && action !== "decline") {
    goTo(REQUESTS_HREF);
    return;
  }
  answerFriendRequest(n.id, user, action).catch(() => {});
}

// A click on a native notification (`action` absent) or on one of its buttons ("accept",
// "decline"). The application has already shown the window, except for a decline.
function activate(n, action) {
  if (!isObject(n)) return;
  const href = samePath(n.href);
  if (n.kind === "call") {
    activateCall(href, action);
    return;
  }
  const user = n.kind === "friend_request" && href !== null ? USER_PAGE.exec(href) : null;
  if (user) {
    activateFriendRequest(n, user[1], action);
    return;
  }
  goTo(href);
}

// ---- the microphone gate (push-to-talk) --------------------------------------------------------
// The page's own mute keeps working: reading `enabled` on a controlled track gives what the page
// last set, and the track really carries sound only when the page wants it and the key allows it.

function wantedOf(track) {
  return wantedEnabled.has(track) ? wantedEnabled.get(track) : true;
}

function applyTrack(track) {
  builtInEnabled.set.call(track, wantedOf(track) && (!pushToTalkOn || keyHeld));
}

function applyAll() {
  for (const track of adoptedTracks) {
    if (track.readyState === "ended") adoptedTracks.delete(track);
    else applyTrack(track);
  }
}

function adoptTrack(track, wanted) {
  if (track.kind !== "audio" || adoptedTracks.has(track)) return;
  wantedEnabled.set(track, Boolean(wanted));
  adoptedTracks.add(track);
  applyTrack(track);
}

function replaceEnabled(trackPrototype) {
  Object.defineProperty(trackPrototype, "enabled", {
    configurable: true,
    enumerable: builtInEnabled.enumerable,
    get() {
      return adoptedTracks.has(this) ? wantedOf(this) : builtInEnabled.get.call(this);
    },
    set(value) {
      if (!adoptedTracks.has(this)) {
        builtInEnabled.set.call(this, value);
        return;
      }
      wantedEnabled.set(this, Boolean(value));
      applyTrack(this);
    },
  });
}

// A copy of a controlled track is controlled too, starting from its source's wish.
function replaceClone(trackPrototype) {
  const builtInClone = trackPrototype.clone;
  trackPrototype.clone = function clone() {
    const copy = builtInClone.call(this);
    if (adoptedTracks.has(this)) adoptTrack(copy, wantedOf(this));
    return copy;
  };
}

function replaceGetUserMedia(devicesPrototype) {
  const builtInGetUserMedia = devicesPrototype.getUserMedia;
  devicesPrototype.getUserMedia = function getUserMedia(...args) {
    return builtInGetUserMedia.apply(this, args).then((stream) => {
      for (const track of stream.getAudioTracks()) {
        adoptTrack(track, builtInEnabled.get.call(track));
      }
      return stream;
    });
  };
}

function installMicrophoneGate() {
  const tracks = window.MediaStreamTrack;
  const devices = window.MediaDevices;
  const enabled = tracks && Object.getOwnPropertyDescriptor(tracks.prototype, "enabled");
  if (!enabled || !enabled.get || !enabled.set) return;
  if (!devices || typeof devices.prototype.getUserMedia !== "function") return;
  builtInEnabled = enabled;
  replaceEnabled(tracks.prototype);
  replaceClone(tracks.prototype);
  replaceGetUserMedia(devices.prototype);
}

function pushToTalk(on) {
  pushToTalkOn = Boolean(on);
  keyHeld = false;
  applyAll();
}

function pushToTalkKey(held) {
  if (!pushToTalkOn) return;
  keyHeld = Boolean(held);
  applyAll();
}

// ---- the bell ----------------------------------------------------------------------------------

function bellButton() {
  return document.querySelector(BELL);
}

function bellCount() {
  const bell = bellButton();
  const match = BELL_COUNT.exec((bell && bell.getAttribute("aria-label")) || "");
  return match ? Number(match[1]) : 0;
}

function reportBell() {
  const count = bellCount();
  if (count === lastBellCount) return;
  lastBellCount = count;
  invoke(STATUS_COMMAND, { bell: count }).catch(() => {});
}

function scheduleBellReport() {
  if (bellTimer) return;
  bellTimer = setTimeout(() => {
    bellTimer = 0;
    reportBell();
  }, BELL_DEBOUNCE_MS);
}

// For site versions that do not call `setStatus`: reads the unread count off the bell button.
function installBellFallback() {
  const start = () => {
    new MutationObserver(scheduleBellReport).observe(document, {
      childList: true,
      subtree: true,
      attributes: true,
      attributeFilter: ["aria-label"],
    });
    reportBell();
  };
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", start, { once: true });
  } else {
    start();
  }
}

// The title bar's inbox button: the site's own bell panel when it is on screen.
function openNotifications() {
  const bell = bellButton();
  if (bell && bell.getClientRects().length > 0) bell.click();
  else goTo(MESSAGES_HREF);
}

// ---- status and activity -----------------------------------------------------------------------

// Values from the page are taken only when they have the expected type.
function statusRecord(status) {
  const given = isObject(status) ? status : {};
  return {
    lunas: Number.isFinite(given.lunas) ? given.lunas : null,
    plus: given.plus === true,
    unread: Number.isFinite(given.unread) ? given.unread : 0,
    signedIn: given.signedIn === true,
    shareActivity: given.shareActivity === true,
  };
}

// Resolves to whether the application took the status; never rejects, never throws.
function setStatus(status) {
  try {
    return invoke(STATUS_COMMAND, statusRecord(status)).then(
      () => true,
      () => false,
    );
  } catch {
    return Promise.resolve(false);
  }
}

function setActivity(value) {
  const given = isObject(value) && typeof value.name === "string" ? value.name : "";
  const name = given.slice(0, NAME_LIMIT) || null;
  if (name === (activity === null ? null : activity.name)) return;
  activity = name === null ? null : Object.freeze({ name });
  window.dispatchEvent(new CustomEvent(ACTIVITY_EVENT, { detail: activity }));
}

// ---- globals -----------------------------------------------------------------------------------

function defineFrozenGlobal(name, value) {
  Object.defineProperty(window, name, {
    value: Object.freeze(value),
    writable: false,
    enumerable: false,
    configurable: false,
  });
}

function defineGlobals() {
  defineFrozenGlobal("__VESPERIA_DESKTOP__", {
    activate,
    pushToTalk,
    pushToTalkKey,
    openNotifications,
    setActivity,
  });
  const site = { app: "VESPERIA Desktop", version: BOOT.version, platform: BOOT.platform, setStatus };
  Object.defineProperty(site, "activity", { enumerable: true, get: () => activity });
  defineFrozenGlobal("vesperiaDesktop", site);
}

function start() {
  if (isAssetPage()) {
    // The start screen only needs to know which page to open, and whether to wait for the user
    // before trying (the site's view kept losing its engine process).
    window.__VESPERIA_START__ = BOOT.start;
    if (BOOT.offline === true) window.__VESPERIA_START_OFFLINE__ = true;
    return;
  }
  const site = new URL(BOOT.site);
  if (!isSite(new URL(location.href), site)) return;
  // Once per document.
  if ("__VESPERIA_DESKTOP__" in window) return;
  // The site's push support check then reports no push, and it stops offering web push.
  Reflect.deleteProperty(window, "PushManager");
  installMicrophoneGate();
  if (BOOT.window === "main") installBellFallback();
  defineGlobals();
}

start();
