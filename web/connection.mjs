// The connection to the bridge on the page's own host: signing in, the
// reconnecting back-off, pairing and the login form.
import { backoff, describeClose } from "./logic.mjs";
import { SessionStore } from "./session.mjs";
import { openSealed, pairedDevice, deviceName } from "./seal.mjs";
import { takeLink } from "./link.mjs";
import { $, session, stats, toast } from "./page.mjs";
import { forgetTyping, sendUnsent } from "./keys.mjs";

const AUTH_SLOW_MS = 1500;

// ---- Connection ----

export let ws = null;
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

export function showLogin(error = "") {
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

export function send(msg) {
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

export function signIn(value) {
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
export function syncRemember() {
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
