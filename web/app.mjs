// The touchpad page: the connection to the bridge on the page's own host, the
// pad, the keys and the power buttons. Decisions live in logic.mjs.
import {
  accelerate, MoveBatch, Gestures, textChange, keyMessage, backoff, describeClose, linkedSecret,
  addressWithoutSecret,
} from "./logic.mjs";
import {
  openSealed, savedDevice, pairedDevice, rememberDevice, forgetDevice, deviceName, linkedCode,
} from "./seal.mjs";

// A link with the PIN in it ("#pin=..."): taken out of the address bar and
// this page's history entry before anything else, so it is neither shown,
// bookmarked nor sent on.
const linked = linkedSecret(location.hash);
// The bridge's QR carries a one-time code ("#code=..."), taken out the same way.
let oneTime = linkedCode(location.hash);
{
  const bare = addressWithoutSecret(location.href) ?? (oneTime !== null ? location.href.split("#")[0] : null);
  if (bare !== null) history.replaceState(history.state, "", bare);
}

const $ = (id) => document.getElementById(id);
// Where older versions kept the PIN itself; a paired key replaces it.
const STORE_KEY = "kelvoro.secret";
const AUTH_SLOW_MS = 1500;
const MAX_BUFFERED = 16 * 1024;

// Counters read by the benchmark.
const stats = { moves: 0, messages: 0, sealed: false };
window.kbStats = stats;

// ---- Connection ----

let ws = null;
let secret = "";
let authed = false;
let everAuthed = false;
let userClosed = false;
let attempt = 0;
let retryTimer = 0;
let retryNow = null;
let slowTimer = 0;
let fromStore = false;
let device = null;  // the paired device's credential this browser signs in with, or null

function setState(kind, text) {
  const el = $("state");
  el.dataset.kind = kind;
  el.textContent = text;
  document.body.dataset.state = kind;
}

function storage() {
  try { return window.localStorage; } catch { return null; }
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

function send(msg) {
  if (!ws || !authed || ws.readyState !== WebSocket.OPEN) return false;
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
  // Signs in through the sealed exchange (seal.mjs): neither the PIN nor
  // anything typed crosses the network in the clear.
  const credential = device ?? (oneTime !== null ? { kind: "code", code: oneTime } : { kind: "pin", secret });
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
      // Remembering pairs this browser: it keeps a key of its own, never the PIN.
      if (!device && $("remember").checked) {
        send({ type: "PAIR_DEVICE", name: deviceName(navigator.userAgent) });
      }
      oneTime = null;
      setState("connected", `Connected to ${location.hostname}`);
      showRemote();
    } else {
      setState("failed", "Wrong PIN or password.");
    }
  } else if (msg.type === "PAIR_RESPONSE") {
    const paired = pairedDevice(msg);
    if (paired) {
      device = paired;
      if ($("remember").checked) rememberDevice(storage(), paired);
      storage()?.removeItem(STORE_KEY);
    }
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
    const store = storage();
    if (fromStore && store) store.removeItem(STORE_KEY);  // a remembered secret that stopped working
    if (device) forgetDevice(store);  // a key the bridge has forgotten
    device = null;
    fromStore = false;
    const text = oneTime !== null ? "This link was used already or has expired. Type the PIN." : verdict.text;
    oneTime = null;
    setState("failed", text);
    showLogin(text);
    return;
  }
  if (!verdict.retry) {
    setState("idle", verdict.text);
    showLogin();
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

// A phone that wakes up tries again at once instead of waiting out the back-off.
document.addEventListener("visibilitychange", () => {
  if (document.hidden || ws || !retryNow) return;
  const again = retryNow;
  retryNow = null;
  again();
});

function disconnect() {
  clearTimeout(retryTimer);
  userClosed = true;
  everAuthed = false;
  attempt = 0;
  if (ws) ws.close(1000);
  else { setState("idle", "Disconnected."); showLogin(); }
}

$("login").addEventListener("submit", (e) => {
  e.preventDefault();
  secret = $("secret").value.trim();
  if (!secret) return;
  fromStore = false;
  device = null;  // a PIN typed in signs in with the PIN
  oneTime = null;
  const store = storage();
  if (store && !$("remember").checked) { store.removeItem(STORE_KEY); forgetDevice(store); }
  attempt = 0;
  $("login-error").textContent = "";
  if (ws) { ws.onclose = null; ws.close(); ws = null; }
  connect();
});
$("disconnect").addEventListener("click", disconnect);
$("remember").addEventListener("change", () => {
  $("remember-note").hidden = !$("remember").checked;
  const store = storage();
  if (store && !$("remember").checked) { store.removeItem(STORE_KEY); forgetDevice(store); }
});
$("letters").addEventListener("click", () => {
  const field = $("secret");
  const numeric = field.inputMode === "numeric";
  field.inputMode = numeric ? "text" : "numeric";
  field.placeholder = numeric ? "Password" : "8-digit PIN";
  $("letters").textContent = numeric ? "Use the numeric keypad" : "The password has letters";
  field.focus();
});

// ---- Messages shown briefly ----

let toastTimer = 0;
function toast(text, kind = "error") {
  const el = $("toast");
  el.textContent = text;
  el.dataset.kind = kind;
  el.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => { el.hidden = true; }, 3500);
}

// ---- Touchpad ----

const pad = $("pad");
const gestures = new Gestures();
const batch = new MoveBatch();
let frameQueued = false;
let tickTimer = 0;
let wheelRest = 0;

function frame() {
  frameQueued = false;
  if (ws && ws.bufferedAmount > MAX_BUFFERED) { queueFrame(); return; }  // let the link catch up
  const move = batch.take();
  if (move && send({ type: "MOUSE_MOVE", dx: move.dx, dy: move.dy })) stats.moves++;
}

function queueFrame() {
  if (!frameQueued) { frameQueued = true; requestAnimationFrame(frame); }
}

function act(actions) {
  for (const a of actions) {
    if (a.kind === "move") {
      const m = accelerate(a.dx, a.dy, a.dt);
      batch.add(m.dx, m.dy);
      queueFrame();
    } else if (a.kind === "click") {
      send({ type: "MOUSE_CLICK", button: a.button });
    } else if (a.kind === "press" || a.kind === "release") {
      // Moves queued so far go first, so the drag starts and ends where the finger did.
      frame();
      send({ type: "MOUSE_CLICK", button: a.button, state: a.kind === "press" ? "down" : "up" });
    } else if (a.kind === "scroll") {
      send({ type: "MOUSE_SCROLL", clicks: a.clicks });
    }
  }
  clearTimeout(tickTimer);
  const next = gestures.nextTick();
  if (next !== null) {
    tickTimer = setTimeout(() => act(gestures.tick(performance.now())), Math.max(next - performance.now(), 0));
  }
}

pad.addEventListener("pointerdown", (e) => {
  e.preventDefault();
  pad.setPointerCapture(e.pointerId);
  if (e.pointerType === "mouse" && e.button === 2) { send({ type: "MOUSE_CLICK", button: "right" }); return; }
  if (e.pointerType === "mouse" && e.button !== 0) return;
  act(gestures.down(e.pointerId, e.clientX, e.clientY, e.timeStamp));
});
pad.addEventListener("pointermove", (e) => {
  act(gestures.move(e.pointerId, e.clientX, e.clientY, e.timeStamp));
});
pad.addEventListener("pointerup", (e) => act(gestures.up(e.pointerId, e.timeStamp)));
pad.addEventListener("pointercancel", (e) => act(gestures.cancel(e.pointerId)));
pad.addEventListener("contextmenu", (e) => e.preventDefault());
pad.addEventListener("wheel", (e) => {
  e.preventDefault();
  // A mouse wheel over the pad: one notch per 100 px (or 3 lines) of travel.
  wheelRest += e.deltaMode === 1 ? e.deltaY * 33 : e.deltaY;
  const clicks = Math.trunc(wheelRest / 100);
  if (clicks !== 0) { wheelRest -= clicks * 100; send({ type: "MOUSE_SCROLL", clicks: -clicks }); }
}, { passive: false });
// No page zoom or scroll while a finger is on the pad (for browsers that
// ignore touch-action).
pad.addEventListener("touchmove", (e) => e.preventDefault(), { passive: false });
document.addEventListener("gesturestart", (e) => e.preventDefault());

// ---- Keyboard ----

const mods = new Set();
const textField = $("text");
let shadow = "";

function releaseMods() {
  mods.clear();
  for (const b of document.querySelectorAll("[data-mod]")) b.setAttribute("aria-pressed", "false");
}

function pressKey(key) {
  send(keyMessage(key, [...mods]));
  releaseMods();
}

textField.addEventListener("input", () => {
  const change = textChange(shadow, textField.value);
  shadow = textField.value;
  for (let i = 0; i < change.backspaces; i++) send(keyMessage("backspace"));
  if (!change.insert) return;
  if (mods.size) {
    for (const ch of change.insert) pressKey(ch);
  } else {
    send({ type: "KEY_INPUT", action: "write", text: change.insert });
  }
});
textField.addEventListener("keydown", (e) => {
  if (e.isComposing) return;
  if (e.key === "Enter") {
    e.preventDefault();
    pressKey("enter");
    textField.value = shadow = "";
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

// ---- Power, behind a confirmation ----

const POWER_TEXT = {
  lock: ["Lock the PC's screen?", "Lock"],
  restart: ["Restart the PC now? Unsaved work may be lost.", "Restart"],
  shutdown: ["Shut the PC down now? Unsaved work may be lost.", "Shut down"],
};
let powerAction = "";
for (const b of document.querySelectorAll("[data-power]")) {
  b.addEventListener("click", () => {
    powerAction = b.dataset.power;
    const [question, yes] = POWER_TEXT[powerAction];
    $("confirm-text").textContent = question;
    $("confirm-yes").textContent = yes;
    $("confirm").hidden = false;
    $("confirm-no").focus();
  });
}
$("confirm-no").addEventListener("click", () => { $("confirm").hidden = true; });
$("confirm-yes").addEventListener("click", () => {
  $("confirm").hidden = true;
  if (!send({ type: "POWER", action: powerAction })) toast("Not connected.");
});

// ---- Start ----

// A PIN kept by an older version signs in once more, and pairs.
const saved = storage()?.getItem(STORE_KEY);
device = savedDevice(storage());
if (saved || device) {
  // Whether this device remembers a secret stays as it was.
  $("remember").checked = true;
  $("remember-note").hidden = false;
}
if (oneTime !== null) {
  device = null;  // the link's code is the one to use
  connect();
} else if (linked) {
  device = null;  // the link's PIN is the one to use
  $("secret").value = secret = linked;
  connect();
} else if (device) {
  fromStore = true;
  connect();
} else if (saved) {
  $("secret").value = secret = saved;
  fromStore = true;
  connect();
} else {
  showLogin();
}
