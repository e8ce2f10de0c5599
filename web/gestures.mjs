// What fingers on the pad mean: pointer speed, moves summed per frame, and
// the gesture state machine. Free of the DOM, so it runs under `node --test`.

// Pointer speed: a gain that grows with finger speed (CSS px per ms), from
// `min` for slow, precise moves (single pixels stay reachable) to `max` for
// quick swipes, so that two swipes of a phone's pad cross a wide screen.
export const ACCEL = { min: 1.0, max: 5.0, slow: 0.05, fast: 1.0 };

// The speed setting scales the gain above `min`: 1 is the default curve.
export const SPEED = { min: 0.5, max: 2, step: 0.25, default: 1 };

export function accelerate(dx, dy, dtMs, speed = SPEED.default, curve = ACCEL) {
  const dt = Math.max(dtMs, 1);
  const v = Math.hypot(dx, dy) / dt;
  const t = Math.min(Math.max((v - curve.slow) / (curve.fast - curve.slow), 0), 1);
  const gain = curve.min + (curve.max - curve.min) * t * speed;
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
//   tapMs       the longest touch that still taps
//   dragWaitMs  how long after a tap a new touch may come to drag; the tap's
//               click waits that long and no longer (a desktop counts double
//               clicks itself, but a click followed by a press would select
//               words)
//   longPressMs a still finger held this long right-clicks, when asked for
export const GESTURE = { tapMs: 180, tapSlop: 10, dragWaitMs: 160, longPressMs: 600, scrollStep: 30 };

// Turns pointer events into actions: {kind: "move", dx, dy, dt} (raw deltas),
// {kind: "click", button: "left" | "right" | "middle" | "double"},
// {kind: "scroll", clicks, horizontal} and {kind: "press" | "release",
// button: "left"} around a drag. Feed it down/move/up/cancel with a pointer
// id, position and time; call tick(now) at nextTick(). Every call first
// hands out what came due before its time, so a late tick loses nothing.
// One finger moves; a tap clicks, two quick taps double-click; a tap and then
// a touch that holds or moves drags with the button down until it lifts; two
// fingers tapped together right-click and dragged scroll both ways (content
// follows the fingers); three fingers tapped middle-click; with `longPress`
// a still finger held right-clicks.
export class Gestures {
  constructor(opts = GESTURE, { longPress = false } = {}) {
    this.o = opts;
    this.longPress = longPress;
    this.points = new Map();   // id -> {x, y, sx, sy, t}
    this.maxFingers = 0;
    this.startT = 0;
    this.moved = false;        // past the tap slop
    this.pressedLong = false;  // this touch right-clicked by being held
    this.scrollRest = { x: 0, y: 0 };
    this.pendingTap = null;    // time a tap lifted whose click has not gone yet
    this.drag = null;          // null, "armed" (touched again after a tap) or "on" (button down)
  }

  down(id, x, y, t) {
    const out = this.due(t);
    if (this.drag === "on") return out;  // one finger drags; others are not counted
    if (this.drag === "armed") {
      // A second finger: a two-finger gesture, and the tap before it a click.
      this.drag = null;
      out.push(this.spendTap());
    }
    if (this.points.size === 0) {
      this.maxFingers = 0;
      this.startT = t;
      this.moved = false;
      this.pressedLong = false;
      this.scrollRest = { x: 0, y: 0 };
      if (this.pendingTap !== null) this.drag = "armed";
    }
    this.points.set(id, { x, y, sx: x, sy: y, t });
    this.maxFingers = Math.max(this.maxFingers, this.points.size);
    return out;
  }

  move(id, x, y, t) {
    const p = this.points.get(id);
    if (!p) return this.due(t);
    const out = this.due(t);
    const dx = x - p.x;
    const dy = y - p.y;
    const dt = t - p.t;
    p.x = x; p.y = y; p.t = t;
    if (!this.moved && Math.hypot(x - p.sx, y - p.sy) > this.o.tapSlop) {
      this.moved = true;
      if (this.drag === "armed") out.push(this.press());
      // The way up to the slop was held back; hand it on now.
      if (this.onePointer() && !this.pressedLong) {
        out.push({ kind: "move", dx: x - p.sx - dx, dy: y - p.sy - dy, dt: Math.max(t - this.startT, 1) });
      } else if (this.points.size >= 2) {
        for (const q of this.points.values()) {
          this.scrollRest.x += (q === p ? q.x - q.sx - dx : q.x - q.sx) / this.points.size;
          this.scrollRest.y += (q === p ? q.y - q.sy - dy : q.y - q.sy) / this.points.size;
        }
      }
    }
    if (!this.moved || this.pressedLong) return out;
    if (this.onePointer()) {
      out.push({ kind: "move", dx, dy, dt });
    } else if (this.points.size >= 2) {
      // Two fingers: the mean travel scrolls, one notch per step each way.
      // Fingers moving down or right pull the content with them: the view
      // goes up (positive) or left (negative horizontal).
      this.scrollRest.y += dy / this.points.size;
      this.scrollRest.x += dx / this.points.size;
      const clicks = Math.trunc(this.scrollRest.y / this.o.scrollStep);
      const across = Math.trunc(this.scrollRest.x / this.o.scrollStep);
      if (clicks !== 0 || across !== 0) {
        this.scrollRest.y -= clicks * this.o.scrollStep;
        this.scrollRest.x -= across * this.o.scrollStep;
        out.push({ kind: "scroll", clicks, horizontal: across === 0 ? 0 : -across });
      }
    }
    return out;
  }

  up(id, t) {
    const out = this.due(t);
    if (!this.points.delete(id)) return out;
    if (this.drag === "on") {
      this.drag = null;
      out.push({ kind: "release", button: "left" });
      return out;
    }
    if (this.points.size > 0 || this.pressedLong) return out;
    const tap = !this.moved && t - this.startT <= this.o.tapMs;
    if (this.drag === "armed") {
      // A second tap soon after the first: one double click for both.
      this.drag = null;
      this.pendingTap = null;
      if (tap) out.push({ kind: "click", button: "double" });
      return out;
    }
    if (!tap) return out;
    if (this.maxFingers >= 3) out.push({ kind: "click", button: "middle" });
    else if (this.maxFingers === 2) out.push({ kind: "click", button: "right" });
    else this.pendingTap = t;
    return out;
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
      return [this.spendTap()];
    }
    return [];
  }

  // What came due by `t`: a held touch after a tap starts its drag, a tap's
  // click goes once no drag can follow, a still finger right-clicks.
  tick(t) { return this.due(t); }

  // When tick() should next be called, or null.
  nextTick() {
    if (this.drag === "armed") return this.startT + this.o.tapMs + 1;
    if (this.pendingTap !== null) return this.pendingTap + this.o.dragWaitMs + 1;
    if (this.longPressDue()) return this.startT + this.o.longPressMs;
    return null;
  }

  due(t) {
    const out = [];
    if (this.drag === "armed" && !this.moved && t - this.startT > this.o.tapMs) out.push(this.press());
    if (this.pendingTap !== null && this.drag === null && t - this.pendingTap > this.o.dragWaitMs) {
      out.push(this.spendTap());
    }
    if (this.longPressDue() && t - this.startT >= this.o.longPressMs) {
      this.pressedLong = true;
      out.push({ kind: "click", button: "right" });
    }
    return out;
  }

  onePointer() { return this.points.size === 1 && this.maxFingers === 1; }

  longPressDue() {
    return this.longPress && this.drag === null && this.points.size === 1 && this.maxFingers === 1 &&
      !this.moved && !this.pressedLong;
  }

  // The tap that was waiting clicks.
  spendTap() {
    this.pendingTap = null;
    return { kind: "click", button: "left" };
  }

  // The button goes down for a drag; the tap before it is spent on it.
  press() {
    this.drag = "on";
    this.pendingTap = null;
    return { kind: "press", button: "left" };
  }
}
