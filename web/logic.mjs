// The touchpad's decisions as plain functions and small state machines, free
// of the DOM, so they run in the page and under `node --test` alike.

// Pointer speed: a gain that grows with finger speed (CSS px per ms), from
// `min` for slow, precise moves to `max` for fast flicks.
export const ACCEL = { min: 1.0, max: 3.5, slow: 0.1, fast: 1.5 };

export function accelerate(dx, dy, dtMs, curve = ACCEL) {
  const dt = Math.max(dtMs, 1);
  const speed = Math.hypot(dx, dy) / dt;
  const t = Math.min(Math.max((speed - curve.slow) / (curve.fast - curve.slow), 0), 1);
  const gain = curve.min + (curve.max - curve.min) * t * t;
  return { dx: dx * gain, dy: dy * gain };
}

// Sums pointer deltas between animation frames; take() hands out the sum in
// hundredths of a pixel and keeps the rest, so nothing is lost to rounding.
export class MoveBatch {
  constructor() { this.dx = 0; this.dy = 0; }
  add(dx, dy) { this.dx += dx; this.dy += dy; }
  take() {
    const dx = Math.trunc(this.dx * 100) / 100;
    const dy = Math.trunc(this.dy * 100) / 100;
    if (dx === 0 && dy === 0) return null;
    this.dx -= dx;
    this.dy -= dy;
    return { dx, dy };
  }
}

// Gesture timings and distances (CSS px, ms).
export const GESTURE = { tapMs: 250, tapSlop: 10, doubleTapMs: 300, scrollStep: 30 };

// Turns pointer events into actions: {kind: "move", dx, dy} (raw deltas),
// {kind: "click", button: "left" | "right" | "double"}, {kind: "scroll",
// clicks}, and {kind: "press" | "release", button: "left"} around a drag.
// Feed it down/move/up/cancel with a pointer id, position and time; call
// tick(now) at nextTick(), when a wait may have run out.
// One finger moves; a tap clicks, two taps double-click; a tap and then a
// touch that holds or moves drags with the button down until it lifts; two
// fingers tapped together right-click and dragged scroll (content follows the
// fingers).
export class Gestures {
  constructor(opts = GESTURE) {
    this.o = opts;
    this.points = new Map();   // id -> {x, y, sx, sy, t}
    this.maxFingers = 0;
    this.startT = 0;
    this.moved = false;        // past the tap slop
    this.scrollRest = 0;
    this.pendingTap = null;    // time of a tap that may become a double tap
    this.drag = null;          // null, "armed" (touched again after a tap) or "on" (button down)
    this.dragId = null;
  }

  down(id, x, y, t) {
    const out = [];
    if (this.drag === "on") return out;  // one finger drags; others are not counted
    if (this.drag === "armed") {
      // A second finger: a two-finger gesture, not a drag.
      this.drag = null;
      this.pendingTap = null;
    }
    if (this.points.size === 0) {
      this.maxFingers = 0;
      this.startT = t;
      this.moved = false;
      this.scrollRest = 0;
      if (this.pendingTap !== null && t - this.pendingTap <= this.o.doubleTapMs) {
        this.drag = "armed";
        this.dragId = id;
      }
    }
    this.points.set(id, { x, y, sx: x, sy: y, t });
    this.maxFingers = Math.max(this.maxFingers, this.points.size);
    return out;
  }

  move(id, x, y, t) {
    const p = this.points.get(id);
    if (!p) return [];
    const out = [];
    const dx = x - p.x;
    const dy = y - p.y;
    const dt = t - p.t;
    p.x = x; p.y = y; p.t = t;
    if (!this.moved && Math.hypot(x - p.sx, y - p.sy) > this.o.tapSlop) {
      this.moved = true;
      if (this.drag === "armed") out.push(this.press());
      // The way up to the slop was held back; hand it on now.
      if (this.points.size === 1 && this.maxFingers === 1) {
        out.push({ kind: "move", dx: x - p.sx - dx, dy: y - p.sy - dy, dt: Math.max(t - this.startT, 1) });
      }
    }
    if (!this.moved) return out;
    if (this.points.size === 1 && this.maxFingers === 1) {
      out.push({ kind: "move", dx, dy, dt });
    } else if (this.points.size >= 2) {
      // Two fingers: the mean vertical travel scrolls, one notch per step.
      this.scrollRest += dy / this.points.size;
      const clicks = Math.trunc(this.scrollRest / this.o.scrollStep);
      if (clicks !== 0) {
        this.scrollRest -= clicks * this.o.scrollStep;
        out.push({ kind: "scroll", clicks });
      }
    }
    return out;
  }

  up(id, t) {
    if (!this.points.delete(id)) return [];
    if (this.drag === "on") {
      this.drag = null;
      return [{ kind: "release", button: "left" }];
    }
    if (this.points.size > 0) return [];
    const quick = t - this.startT <= this.o.tapMs;
    if (this.drag === "armed") {
      this.drag = null;
      // Held past a tap (the wait's tick was late): a drag that went nowhere.
      if (!quick) return [this.press(), { kind: "release", button: "left" }];
    }
    if (this.moved || !quick) return [];
    if (this.maxFingers >= 2) {
      this.pendingTap = null;
      return [{ kind: "click", button: "right" }];
    }
    if (this.pendingTap !== null && t - this.pendingTap <= this.o.doubleTapMs) {
      this.pendingTap = null;
      return [{ kind: "click", button: "double" }];
    }
    this.pendingTap = t;
    return [];
  }

  cancel(id) {
    if (!this.points.delete(id)) return [];
    if (this.points.size === 0) this.moved = true;  // a cancelled touch never taps
    if (this.drag === "on") {
      this.drag = null;
      return [{ kind: "release", button: "left" }];
    }
    if (this.drag === "armed") {
      this.drag = null;
      this.pendingTap = null;
    }
    return [];
  }

  // The button goes down for a drag; the tap before it is spent.
  press() {
    this.drag = "on";
    this.pendingTap = null;
    return { kind: "press", button: "left" };
  }

  // A touch held still after a tap starts a drag once it is no tap; a single
  // tap is a left click once no second tap can follow.
  tick(t) {
    if (this.drag === "armed" && !this.moved && t - this.startT > this.o.tapMs) return [this.press()];
    if (this.pendingTap !== null && this.points.size === 0 && t - this.pendingTap > this.o.doubleTapMs) {
      this.pendingTap = null;
      return [{ kind: "click", button: "left" }];
    }
    return [];
  }

  // When tick() should next be called, or null.
  nextTick() {
    if (this.drag === "armed") return this.startT + this.o.tapMs + 1;
    return this.pendingTap === null ? null : this.pendingTap + this.o.doubleTapMs + 1;
  }
}

// What changed in the text field, as key presses: `backspaces` characters
// removed from the end of what was there, then `insert` typed.
export function textChange(before, after) {
  const a = Array.from(before);
  const b = Array.from(after);
  let same = 0;
  while (same < a.length && same < b.length && a[same] === b[same]) same++;
  return { backspaces: a.length - same, insert: b.slice(same).join("") };
}

// Modifier toggles in the order a chord presses them.
export const MODIFIERS = ["ctrl", "alt", "shift", "super"];

// The KEY_INPUT message for `key` with the modifiers that are on.
export function keyMessage(key, mods = []) {
  const held = MODIFIERS.filter((m) => mods.includes(m));
  if (held.length === 0) return { type: "KEY_INPUT", action: "press", key };
  return { type: "KEY_INPUT", action: "hotkey", keys: [...held, key] };
}

// Reconnect wait after the `attempt`-th failure in a row (0 based), ms.
export function backoff(attempt) {
  return Math.min(500 * 2 ** Math.min(attempt, 10), 15000);
}

// The PIN or password a link carries in its fragment, "#pin=..." (percent-
// encoded, and it may be one of several "&"-separated members): null when the
// fragment has none, "" when it is there but empty or cannot be decoded.
export function linkedSecret(hash) {
  const fragment = (hash ?? "").replace(/^#/, "");
  for (const part of fragment.split("&")) {
    if (!part.startsWith("pin=")) continue;
    try {
      return decodeURIComponent(part.slice(4)).trim();
    } catch {
      return "";
    }
  }
  return null;
}

// The address without a fragment that holds a secret, for history.replaceState;
// null when there is nothing to take out.
export function addressWithoutSecret(href) {
  const at = href.indexOf("#");
  if (at < 0 || linkedSecret(href.slice(at)) === null) return null;
  return href.slice(0, at);
}

// How a closed connection is shown, and whether to try again.
export function describeClose(code, { authenticated = false, userClosed = false } = {}) {
  if (userClosed) return { text: "Disconnected.", retry: false };
  if (code === 4001) return { text: "Wrong PIN or password.", retry: false, badSecret: true };
  if (code === 4000) return { text: "The bridge asked to sign in again.", retry: false, badSecret: true };
  if (code === 1001) return { text: "The bridge stopped.", retry: true };
  if (code === 1009) return { text: "A message was too large for the bridge.", retry: true };
  if (code === 1011) return { text: "The bridge could not handle a message.", retry: true };
  if (authenticated) return { text: "Connection to the bridge lost.", retry: true };
  return { text: "The bridge cannot be reached.", retry: true };
}
