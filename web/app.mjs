// The touchpad page: the connection to the bridge on the page's own host, the
// pad, the keys and the power buttons. Decisions live in logic.mjs,
// gestures.mjs, text_model.mjs and session.mjs; the sealed sign-in in seal.mjs.
import { backoff, describeClose, linkedSecret, addressWithoutSecret } from "./logic.mjs";
import { accelerate, MoveBatch, Gestures, GESTURE, SPEED } from "./gestures.mjs";
import { TextModel, Outbox, keyMessage } from "./text_model.mjs";
import { SessionStore } from "./session.mjs";
import { openSealed, pairedDevice, deviceName, linkedCode } from "./seal.mjs";

// A link with the PIN in it ("#pin=...") or the bridge's one-time code
// ("#code=..."): taken out of the address bar and this page's history entry
// before anything else, so it is neither shown, bookmarked nor sent on.
// Returns the credential it carries, {} for a link without one, or null for
// no link.
function takeLink() {
  const pin = linkedSecret(location.hash);
  const code = linkedCode(location.hash);
  const bare = addressWithoutSecret(location.href) ?? (code !== null ? location.href.split("#")[0] : null);
  if (bare !== null) history.replaceState(history.state, "", bare);
  if (code !== null) return { kind: "code", code };
  if (pin !== null) return pin ? { kind: "pin", secret: pin } : {};
  return null;
}
const linked = takeLink();

const $ = (id) => document.getElementById(id);
const AUTH_SLOW_MS = 1500;
const MAX_BUFFERED = 16 * 1024;

function storage(name) {
  try { return window[name]; } catch { return null; }
}
const session = new SessionStore(storage("sessionStorage"), storage("localStorage"));

// Counters read by the benchmark and the tests: `sent` sums the moves sent;
// `taps` holds, per click sent from a tap, the ms from the finger lifting to
// the message going out.
const stats = { moves: 0, messages: 0, sealed: false, sent: { dx: 0, dy: 0 }, taps: [] };
window.kbStats = stats;

// ---- Connection ----

let ws = null;
// What this page signs in with: {kind: "pin", secret}, {kind: "code", code}
// or a paired {kind: "device", device, key}.
let credential = null;
let pairing = false;  // a PAIR_DEVICE is unanswered
let authed = false;
let everAuthed = false;
let userClosed = false;
let attempt = 0;
let retryTimer = 0;
let retryNow = null;
let slowTimer = 0;

function setState(kind, text) {
  const el = $("state");
  el.dataset.kind = kind;
  el.textContent = text;
  document.body.dataset.state = kind;
  showPadState(kind, text);
}

function showLogin(error = "") {
  $("login").hidden = false;
  $("remote").hidden = true;
  $("disconnect").hidden = true;
  $("login-error").textContent = error;
}

function showRemote() {
  $("login").hidden = true;
  $("remote").hidden = false;
  $("disconnect").hidden = false;
}

// While not connected the pad says so, with a way to try again at once.
function showPadState(kind, text) {
  $("pad-state").hidden = kind === "connected";
  $("pad-state-text").textContent = kind === "retrying" ? "Reconnecting…" : text;
  $("retry").hidden = kind !== "retrying";
}

function connected() { return ws !== null && authed && ws.readyState === WebSocket.OPEN; }

function send(msg) {
  if (!connected()) return false;
  ws.send(JSON.stringify(msg));
  stats.messages++;
  return true;
}

function connect() {
  clearTimeout(retryTimer);
  retryNow = null;
  userClosed = false;
  authed = false;
  setState("connecting", attempt ? "Reconnecting…" : "Connecting…");
  // Signs in through the sealed exchange: neither the PIN nor anything typed
  // crosses the network in the clear.
  const socket = openSealed(`ws://${location.host}/`, credential);
  ws = socket;
  socket.onopen = () => {
    // Repeated wrong secrets make the bridge answer slowly; say so.
    slowTimer = setTimeout(() => setState("waiting", "Waiting… the bridge is slowing down sign-in attempts."),
      AUTH_SLOW_MS);
  };
  socket.onmessage = (e) => onReply(socket, e.data);
  socket.onclose = (e) => onClosed(socket, e.code);
}

// Drops the current connection without any of its close handling.
function abandon() {
  clearTimeout(retryTimer);
  clearTimeout(slowTimer);
  retryNow = null;
  if (ws) { ws.onclose = null; ws.onmessage = null; ws.close(); ws = null; }
  authed = false;
}

function onReply(socket, data) {
  let msg;
  try { msg = JSON.parse(data); } catch { return; }
  if (socket !== ws) return;
  if (msg.type === "AUTH_RESPONSE") {
    clearTimeout(slowTimer);
    if (msg.status === "SUCCESS") {
      authed = everAuthed = true;
      attempt = 0;
      stats.sealed = socket.sealed;
      const remember = $("remember").checked;
      session.signedIn(credential, remember);
      if (SessionStore.pairs(credential, remember)) askToPair();
      else syncRemember();
      setState("connected", `Connected to ${location.hostname}`);
      showRemote();
      sendUnsent();
    } else {
      setState("failed", "Wrong PIN or password.");
    }
  } else if (msg.type === "PAIR_RESPONSE") {
    pairing = false;
    const paired = pairedDevice(msg);
    if (paired) {
      // The tab (and, remembered, the device) keeps this key; reconnecting uses it too.
      credential = paired;
      session.paired(paired, $("remember").checked);
    }
    syncRemember();
  } else if (msg.type === "ERROR") {
    toast(msg.message || "The bridge reported an error.");
  } else if (msg.type === "POWER_RESPONSE") {
    toast(`${msg.action}: done`, "ok");
  }
}

function onClosed(socket, code) {
  if (socket !== ws) return;
  clearTimeout(slowTimer);
  const wasAuthed = authed;
  authed = false;
  ws = null;
  const verdict = describeClose(code, { authenticated: wasAuthed || everAuthed, userClosed });
  if (verdict.badSecret) {
    everAuthed = false;
    session.rejected(credential);  // a kept key that stopped working goes
    syncRemember();
    forgetTyping();
    const text = credential?.kind === "code" ? "This link was used already or has expired. Type the PIN." : verdict.text;
    credential = null;
    setState("failed", text);
    showLogin(text);
    return;
  }
  if (!verdict.retry) {
    setState("idle", verdict.text);
    showLogin();
    return;
  }
  if (credential?.kind === "code") {
    // The link's code was spent on the first sign-in and nothing was paired.
    everAuthed = false;
    credential = null;
    forgetTyping();
    const text = "The connection was lost. Type the PIN to connect again.";
    setState("failed", text);
    showLogin(text);
    return;
  }
  const wait = backoff(attempt++);
  let left = Math.ceil(wait / 1000);
  const tell = () => setState("retrying", `${verdict.text} Retrying in ${left} s…`);
  tell();
  const count = setInterval(() => { if (--left > 0 && !ws) tell(); else clearInterval(count); }, 1000);
  retryTimer = setTimeout(() => { clearInterval(count); connect(); }, wait);
  retryNow = () => { clearInterval(count); attempt = 0; connect(); };
}

function tryAgainNow() {
  if (ws || !retryNow) return;
  const again = retryNow;
  retryNow = null;
  again();
}

// A phone that wakes up tries again at once instead of waiting out the back-off.
document.addEventListener("visibilitychange", () => { if (!document.hidden) tryAgainNow(); });
$("retry").addEventListener("click", tryAgainNow);

function disconnect() {
  clearTimeout(retryTimer);
  userClosed = true;
  everAuthed = false;
  attempt = 0;
  session.ended();
  forgetTyping();
  if (ws) ws.close(1000);
  else { retryNow = null; setState("idle", "Disconnected."); showLogin(); }
}

// Asks the bridge for a key of this browser's own (over a session signed in
// with the PIN or a code).
function askToPair() {
  pairing = send({ type: "PAIR_DEVICE", name: deviceName(navigator.userAgent) });
}

function signIn(value) {
  abandon();
  credential = value;
  pairing = false;
  attempt = 0;
  $("login-error").textContent = "";
  connect();
}

$("login").addEventListener("submit", (e) => {
  e.preventDefault();
  const value = $("secret").value.trim();
  if (!value) return;
  if (!$("remember").checked) session.remember(false);
  signIn({ kind: "pin", secret: value });
});
$("disconnect").addEventListener("click", disconnect);

// "Remember" is offered on the login form and, for a sign-in that skipped
// the form (a link, a reload), on the pad's settings; both show the same.
function syncRemember() {
  const on = session.remembered;
  $("remember").checked = on;
  $("pad-remember").checked = on;
  $("remember-note").hidden = !on;
}
$("remember").addEventListener("change", () => {
  $("remember-note").hidden = !$("remember").checked;
  if (!$("remember").checked) session.remember(false);
});
$("pad-remember").addEventListener("change", () => {
  const on = $("pad-remember").checked;
  $("remember").checked = on;
  if (on && credential?.kind !== "device" && !pairing) askToPair();  // remembered once paired
  session.remember(on, credential);
  if (!pairing) syncRemember();
});
$("letters").addEventListener("click", () => {
  const field = $("secret");
  const numeric = field.inputMode === "numeric";
  field.inputMode = numeric ? "text" : "numeric";
  field.placeholder = numeric ? "Password" : "8-digit PIN";
  $("letters").textContent = numeric ? "Use the numeric keypad" : "The password has letters";
  field.focus();
});

// A "#pin=" or "#code=" link opened while the page is open is a fresh start.
window.addEventListener("hashchange", () => {
  const value = takeLink();
  if (value === null) return;
  forgetTyping();
  if (!value.kind) { abandon(); setState("idle", "Not connected"); showLogin(); return; }
  if (value.kind === "pin") $("secret").value = value.secret;
  signIn(value);
});

// ---- Messages shown briefly, over the pad's top, letting taps through ----

let toastTimer = 0;
function toast(text, kind = "error") {
  const el = $("toast");
  el.textContent = text;
  el.dataset.kind = kind;
  el.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => { el.hidden = true; }, 3500);
}

// ---- Settings ----

const settings = { speed: SPEED.default, longPress: false, ...session.settings() };
settings.speed = Math.min(Math.max(Number(settings.speed) || SPEED.default, SPEED.min), SPEED.max);
settings.longPress = settings.longPress === true;
$("speed").value = String(settings.speed);
$("long-press").checked = settings.longPress;
$("speed").addEventListener("input", () => {
  settings.speed = Number($("speed").value);
  session.saveSettings(settings);
});
$("long-press").addEventListener("change", () => {
  settings.longPress = $("long-press").checked;
  gestures.longPress = settings.longPress;
  session.saveSettings(settings);
});

// ---- Touchpad ----

const pad = $("pad");
const gestures = new Gestures(GESTURE, { longPress: settings.longPress });
const batch = new MoveBatch();
const marks = new Map();  // pointer id -> its mark on the pad
let frameQueued = false;
let tickTimer = 0;
let wheelRest = { x: 0, y: 0 };
let lastUp = 0;

function frame() {
  frameQueued = false;
  if (ws && ws.bufferedAmount > MAX_BUFFERED) { queueFrame(); return; }  // let the link catch up
  const move = batch.take();
  if (move && send({ type: "MOUSE_MOVE", dx: move.dx, dy: move.dy })) {
    stats.moves++;
    stats.sent.dx += move.dx;
    stats.sent.dy += move.dy;
  }
}

function queueFrame() {
  if (!frameQueued) { frameQueued = true; requestAnimationFrame(frame); }
}

function scrollMessage(clicks, horizontal) {
  const msg = { type: "MOUSE_SCROLL", clicks };
  if (horizontal) msg.horizontal = horizontal;
  return msg;
}

function act(actions) {
  for (const a of actions) {
    if (a.kind === "move") {
      const m = accelerate(a.dx, a.dy, a.dt, settings.speed);
      batch.add(m.dx, m.dy);
      queueFrame();
    } else if (a.kind === "click") {
      frame();  // the click lands where the pointer was taken
      if (send({ type: "MOUSE_CLICK", button: a.button }) && a.button === "left") {
        stats.taps.push(performance.now() - lastUp);
      }
    } else if (a.kind === "press" || a.kind === "release") {
      // Moves queued so far go first, so the drag starts and ends where the finger did.
      frame();
      send({ type: "MOUSE_CLICK", button: a.button, state: a.kind === "press" ? "down" : "up" });
    } else if (a.kind === "scroll") {
      send(scrollMessage(a.clicks, a.horizontal));
    }
  }
  clearTimeout(tickTimer);
  const next = gestures.nextTick();
  if (next !== null) {
    tickTimer = setTimeout(() => act(gestures.tick(performance.now())), Math.max(next - performance.now(), 0));
  }
}

function showMark(e) {
  if (e.pointerType === "mouse") return;
  let mark = marks.get(e.pointerId);
  if (!mark) {
    mark = document.createElement("span");
    mark.className = "mark";
    mark.setAttribute("aria-hidden", "true");
    pad.append(mark);
    marks.set(e.pointerId, mark);
  }
  const r = pad.getBoundingClientRect();
  mark.style.left = `${e.clientX - r.left}px`;
  mark.style.top = `${e.clientY - r.top}px`;
}

function hideMark(e) {
  marks.get(e.pointerId)?.remove();
  marks.delete(e.pointerId);
}

pad.addEventListener("pointerdown", (e) => {
  if (e.target.closest("button")) return;  // "Retry now"
  e.preventDefault();
  pad.setPointerCapture(e.pointerId);
  if (e.pointerType === "mouse" && e.button === 2) { send({ type: "MOUSE_CLICK", button: "right" }); return; }
  if (e.pointerType === "mouse" && e.button === 1) { send({ type: "MOUSE_CLICK", button: "middle" }); return; }
  if (e.pointerType === "mouse" && e.button !== 0) return;
  showMark(e);
  act(gestures.down(e.pointerId, e.clientX, e.clientY, e.timeStamp));
});
pad.addEventListener("pointermove", (e) => {
  if (marks.has(e.pointerId)) showMark(e);
  act(gestures.move(e.pointerId, e.clientX, e.clientY, e.timeStamp));
});
pad.addEventListener("pointerup", (e) => {
  hideMark(e);
  lastUp = e.timeStamp;
  act(gestures.up(e.pointerId, e.timeStamp));
});
pad.addEventListener("pointercancel", (e) => { hideMark(e); act(gestures.cancel(e.pointerId)); });
pad.addEventListener("contextmenu", (e) => e.preventDefault());
pad.addEventListener("wheel", (e) => {
  e.preventDefault();
  // A mouse wheel over the pad: one notch per 100 px (or 3 lines) of travel.
  const scale = e.deltaMode === 1 ? 33 : 1;
  wheelRest.y += e.deltaY * scale;
  wheelRest.x += e.deltaX * scale;
  const clicks = Math.trunc(wheelRest.y / 100);
  const across = Math.trunc(wheelRest.x / 100);
  if (clicks === 0 && across === 0) return;
  wheelRest = { x: wheelRest.x - across * 100, y: wheelRest.y - clicks * 100 };
  send(scrollMessage(clicks === 0 ? 0 : -clicks, across));
}, { passive: false });
// No page zoom or scroll while a finger is on the pad (for browsers that
// ignore touch-action).
pad.addEventListener("touchmove", (e) => e.preventDefault(), { passive: false });
document.addEventListener("gesturestart", (e) => { if (pad.contains(e.target)) e.preventDefault(); });

// ---- Keyboard ----

const mods = new Set();
const textField = $("text");
const text = new TextModel();
const outbox = new Outbox();
let composing = false;

function releaseMods() {
  mods.clear();
  for (const b of document.querySelectorAll("[data-mod]")) b.setAttribute("aria-pressed", "false");
}

// Text-field messages wait for the connection when it is down; the field
// says how much has not gone yet.
function sendTyped(messages) {
  for (const msg of messages) {
    if (!outbox.empty || !send(msg)) outbox.push(msg);
  }
  showUnsent();
}

function sendUnsent() {
  for (const msg of outbox.take()) send(msg);
  showUnsent();
}

function showUnsent() {
  const note = $("unsent");
  const waiting = outbox.size;
  if (waiting === 0 && outbox.lost === 0) {
    note.hidden = true;
    delete textField.dataset.unsent;
    return;
  }
  textField.dataset.unsent = "";
  note.hidden = false;
  note.textContent = outbox.lost
    ? `Not connected: ${outbox.lost} typed characters were not sent.`
    : "Not connected: what you type is sent when the connection is back.";
}

function forgetTyping() {
  outbox.discard();
  text.clear();
  textField.value = "";
  releaseMods();
  showUnsent();
}

function apply(result) {
  sendTyped(result.messages);
  if (textField.value !== result.value) {
    textField.value = result.value;
    textField.setSelectionRange(result.value.length, result.value.length);
  }
  if (result.modsUsed) releaseMods();
}

// Backspace and Enter edit the typed text and wait with it when the link is
// down; any other key goes now or not at all.
function pressKey(name) {
  const result = text.key(name, [...mods]);
  if (name === "backspace" || name === "enter") { apply(result); return; }
  if (!send(result.messages[0])) toast("Not connected.");
  releaseMods();
}

function edited() {
  if (composing) return;  // only committed text goes out
  apply(text.edit(textField.value, [...mods]));
}

textField.addEventListener("compositionstart", () => { composing = true; });
textField.addEventListener("compositionend", () => { composing = false; edited(); });
textField.addEventListener("input", (e) => { if (!e.isComposing) edited(); });
textField.addEventListener("keydown", (e) => {
  if (e.isComposing || composing) return;
  if (e.key === "Enter") {
    e.preventDefault();
    pressKey("enter");
  } else if (e.key === "Backspace" && textField.value === "") {
    e.preventDefault();
    pressKey("backspace");
  }
});

const fkeys = $("fkeys");
for (let i = 1; i <= 12; i++) {
  const b = document.createElement("button");
  b.type = "button";
  b.dataset.key = `f${i}`;
  b.textContent = `F${i}`;
  fkeys.append(b);
}
for (const b of document.querySelectorAll("[data-key]")) {
  b.addEventListener("click", () => pressKey(b.dataset.key));
}
for (const b of document.querySelectorAll("[data-mod]")) {
  b.addEventListener("click", () => {
    const m = b.dataset.mod;
    if (mods.has(m)) mods.delete(m); else mods.add(m);
    b.setAttribute("aria-pressed", String(mods.has(m)));
  });
}

// The control buttons never take the focus: the phone's keyboard stays open
// on the text field while modifiers and keys are tapped.
for (const type of ["pointerdown", "mousedown"]) {
  $("controls").addEventListener(type, (e) => { if (e.target.closest("button")) e.preventDefault(); });
}

// Key groups, one shown at a time.
const tabs = [...document.querySelectorAll("[role=tab]")];
for (const tab of tabs) {
  tab.addEventListener("click", () => {
    for (const t of tabs) {
      const on = t === tab;
      t.setAttribute("aria-selected", String(on));
      $(t.getAttribute("aria-controls")).hidden = !on;
    }
  });
}

// ---- Power, behind a confirmation ----

const POWER_TEXT = {
  lock: ["Lock the PC's screen?", "Lock"],
  restart: ["Restart the PC now? Unsaved work may be lost.", "Restart"],
  shutdown: ["Shut the PC down now? Unsaved work may be lost.", "Shut down"],
};
let powerAction = "";
let powerButton = null;
for (const b of document.querySelectorAll("[data-power]")) {
  b.addEventListener("click", () => {
    powerAction = b.dataset.power;
    powerButton = b;
    const [question, yes] = POWER_TEXT[powerAction];
    $("confirm-text").textContent = question;
    $("confirm-yes").textContent = yes;
    $("confirm").hidden = false;
    $("confirm-no").focus();
  });
}
function closeConfirm() {
  $("confirm").hidden = true;
  powerButton?.focus({ preventScroll: true });
}
$("confirm-no").addEventListener("click", closeConfirm);
$("confirm-yes").addEventListener("click", () => {
  closeConfirm();
  if (!send({ type: "POWER", action: powerAction })) toast("Not connected.");
});
// Escape or a tap beside the card cancels; Tab stays within the dialog.
$("confirm").addEventListener("click", (e) => { if (e.target === $("confirm")) closeConfirm(); });
document.addEventListener("keydown", (e) => {
  if ($("confirm").hidden) return;
  if (e.key === "Escape") { e.preventDefault(); closeConfirm(); return; }
  if (e.key === "Tab") {
    e.preventDefault();
    const other = document.activeElement === $("confirm-no") ? $("confirm-yes") : $("confirm-no");
    other.focus();
  }
});

// ---- Start ----

syncRemember();
const kept = session.restore();
if (linked?.kind) {
  if (linked.kind === "pin") $("secret").value = linked.secret;
  signIn(linked);
} else if (kept) {
  signIn(kept);
} else {
  showLogin();
}
