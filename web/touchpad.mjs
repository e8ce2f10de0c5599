// The pad: pointer gestures turned into mouse messages, and its settings.
import { accelerate, MoveBatch, Gestures, GESTURE, SPEED } from "./gestures.mjs";
import { $, session, stats } from "./page.mjs";
import { ws, send } from "./connection.mjs";

const MAX_BUFFERED = 16 * 1024;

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
