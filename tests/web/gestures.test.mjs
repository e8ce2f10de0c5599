// The touchpad's gestures and pointer speed under Node's test runner.
import { test } from "node:test";
import assert from "node:assert/strict";
import { accelerate, ACCEL, SPEED, MoveBatch, Gestures, GESTURE } from "../../web/gestures.mjs";

test("acceleration: slow moves keep their size, quick swipes cross a screen in two, the setting scales it", () => {
  assert.deepEqual(accelerate(2, 0, 40), { dx: 2, dy: 0 });  // 0.05 px/ms: precise, single pixels reachable
  assert.deepEqual(accelerate(1, 0, 40, SPEED.max), { dx: 1, dy: 0 }, "however fast the setting");
  // A swipe across a phone's pad (250 CSS px in 300 ms, in 16 ms steps) at the default speed.
  const swipe = (speed) => {
    let x = 0;
    for (let i = 0; i < 19; i++) x += accelerate(250 / 19, 0, 300 / 19, speed).dx;
    return x;
  };
  assert.ok(swipe(SPEED.default) >= 1920 / 2, `${swipe(SPEED.default)} px: two swipes cross 1920 px`);
  assert.ok(swipe(SPEED.default) <= 1920, "one swipe does not");
  assert.ok(swipe(SPEED.max) > swipe(SPEED.default) && swipe(SPEED.min) < swipe(SPEED.default));
  const fast = accelerate(30, -40, 10);                       // 5 px/ms: full gain
  assert.ok(Math.abs(fast.dx - 30 * ACCEL.max) < 1e-9 && Math.abs(fast.dy + 40 * ACCEL.max) < 1e-9, "direction kept");
  assert.ok(accelerate(5, 0, 0).dx > 5, "a zero time step counts as 1 ms, never a division by zero");
});

test("move batch: one message per frame holds the sum, in hundredths, losing nothing", () => {
  const b = new MoveBatch();
  assert.equal(b.take(), null);
  let sentX = 0;
  let sentY = 0;
  for (let frame = 0; frame < 50; frame++) {
    for (let i = 0; i < 3; i++) b.add(0.3333, -0.127);  // a 120 Hz screen: several events per frame
    const m = b.take();
    if (m) { sentX += m.dx; sentY += m.dy; }
    if (m) assert.equal(Math.round(m.dx * 100), m.dx * 100);
  }
  assert.ok(Math.abs(sentX - 50 * 3 * 0.3333) < 0.011);
  assert.ok(Math.abs(sentY + 50 * 3 * 0.127) < 0.011);
  assert.equal(b.take(), null, "taken twice in one frame: nothing more");
});

// Plays a gesture: [op, id, x, y, t] steps; returns the actions.
function play(steps, g = new Gestures()) {
  const out = [];
  for (const [op, id, x, y, t] of steps) {
    if (op === "down") out.push(...g.down(id, x, y, t));
    if (op === "move") out.push(...g.move(id, x, y, t));
    if (op === "up") out.push(...g.up(id, t));
    if (op === "cancel") out.push(...g.cancel(id));
    if (op === "tick") out.push(...g.tick(t));
  }
  return out;
}
const scrollName = (a) => `scroll ${a.clicks}` + (a.horizontal ? ` across ${a.horizontal}` : "");
const clicks = (actions) => actions.filter((a) => a.kind !== "move").map((a) => a.button ?? scrollName(a));
const moved = (actions) => actions.filter((a) => a.kind === "move").reduce((s, a) => [s[0] + a.dx, s[1] + a.dy], [0, 0]);

test("gestures: taps, double taps, two-finger taps, drags and scrolls", () => {
  const cases = [
    { name: "tap, then the double-tap wait runs out: left click",
      steps: [["down", 1, 100, 100, 0], ["up", 1, 0, 0, 80], ["tick", 0, 0, 0, 200], ["tick", 0, 0, 0, 400]],
      clicks: ["left"], moved: [0, 0] },
    { name: "two taps in quick succession: one double click, no single clicks",
      steps: [["down", 1, 100, 100, 0], ["up", 1, 0, 0, 60], ["down", 1, 102, 101, 150], ["up", 1, 0, 0, 210],
              ["tick", 0, 0, 0, 1000]],
      clicks: ["double"], moved: [0, 0] },
    { name: "two taps far apart in time: two left clicks",
      steps: [["down", 1, 100, 100, 0], ["up", 1, 0, 0, 60], ["tick", 0, 0, 0, 500],
              ["down", 1, 100, 100, 600], ["up", 1, 0, 0, 660], ["tick", 0, 0, 0, 1200]],
      clicks: ["left", "left"], moved: [0, 0] },
    { name: "a finger that wobbles within the slop still taps and does not move",
      steps: [["down", 1, 100, 100, 0], ["move", 1, 104, 97, 30], ["up", 1, 0, 0, 90], ["tick", 0, 0, 0, 500]],
      clicks: ["left"], moved: [0, 0] },
    { name: "a drag moves by the whole way, the held-back start included, and does not click",
      steps: [["down", 1, 100, 100, 0], ["move", 1, 105, 100, 16], ["move", 1, 130, 90, 32],
              ["move", 1, 160, 80, 48], ["up", 1, 0, 0, 60], ["tick", 0, 0, 0, 500]],
      clicks: [], moved: [60, -20] },
    { name: "a long press without moving is no tap",
      steps: [["down", 1, 100, 100, 0], ["up", 1, 0, 0, 900], ["tick", 0, 0, 0, 2000]],
      clicks: [], moved: [0, 0] },
    { name: "two fingers tapped together: right click",
      steps: [["down", 1, 100, 100, 0], ["down", 2, 160, 100, 20], ["up", 1, 0, 0, 90], ["up", 2, 0, 0, 100],
              ["tick", 0, 0, 0, 600]],
      clicks: ["right"], moved: [0, 0] },
    { name: "two fingers dragged down 90 px: three notches up (content follows the fingers), no pointer move",
      steps: [["down", 1, 100, 100, 0], ["down", 2, 160, 100, 5],
              ...[1, 2, 3, 4, 5, 6].flatMap((i) => [["move", 1, 100, 100 + 15 * i, 16 * i], ["move", 2, 160, 100 + 15 * i, 16 * i + 1]]),
              ["up", 1, 0, 0, 120], ["up", 2, 0, 0, 125], ["tick", 0, 0, 0, 900]],
      clicks: ["scroll 1", "scroll 1", "scroll 1"], moved: [0, 0] },
    { name: "two fingers dragged up: notches down",
      steps: [["down", 1, 100, 200, 0], ["down", 2, 160, 200, 5],
              ["move", 1, 100, 140, 30], ["move", 2, 160, 140, 31], ["up", 1, 0, 0, 60], ["up", 2, 0, 0, 61]],
      clicks: ["scroll -1", "scroll -1"], moved: [0, 0] },
    { name: "after a scroll, the finger left on the pad does not move the pointer",
      steps: [["down", 1, 100, 100, 0], ["down", 2, 160, 100, 5], ["move", 1, 100, 140, 30], ["move", 2, 160, 140, 31],
              ["up", 2, 0, 0, 40], ["move", 1, 150, 200, 60], ["up", 1, 0, 0, 80]],
      clicks: ["scroll 1"], moved: [0, 0] },
    { name: "a cancelled touch never clicks",
      steps: [["down", 1, 100, 100, 0], ["cancel", 1], ["tick", 0, 0, 0, 600]],
      clicks: [], moved: [0, 0] },
    { name: "two taps 250 ms apart: two clicks, none lost, even with no tick in between",
      steps: [["down", 1, 100, 100, 0], ["up", 1, 0, 0, 100], ["down", 1, 100, 100, 350], ["up", 1, 0, 0, 450],
              ["tick", 0, 0, 0, 700]],
      clicks: ["left", "left"], moved: [0, 0] },
    { name: "the same two taps with ticks on time",
      steps: [["down", 1, 100, 100, 0], ["up", 1, 0, 0, 100], ["tick", 0, 0, 0, 100 + GESTURE.dragWaitMs + 1],
              ["down", 1, 100, 100, 350], ["up", 1, 0, 0, 450], ["tick", 0, 0, 0, 450 + GESTURE.dragWaitMs + 1]],
      clicks: ["left", "left"], moved: [0, 0] },
    { name: "a tap's click goes out while the next finger is already down",
      steps: [["down", 1, 100, 100, 0], ["up", 1, 0, 0, 60], ["tick", 0, 0, 0, 200], ["down", 1, 100, 100, 230],
              ["tick", 0, 0, 0, 250], ["move", 1, 160, 100, 300], ["up", 1, 0, 0, 320]],
      clicks: ["left"], moved: [60, 0] },
    { name: "a tap, then a two-finger tap at once: a left click, then a right click",
      steps: [["down", 1, 100, 100, 0], ["up", 1, 0, 0, 60], ["down", 1, 100, 100, 120], ["down", 2, 160, 100, 130],
              ["up", 1, 0, 0, 190], ["up", 2, 0, 0, 195], ["tick", 0, 0, 0, 900]],
      clicks: ["left", "right"], moved: [0, 0] },
    { name: "three fingers tapped together: middle click",
      steps: [["down", 1, 100, 100, 0], ["down", 2, 160, 100, 10], ["down", 3, 220, 100, 20], ["up", 1, 0, 0, 90],
              ["up", 2, 0, 0, 95], ["up", 3, 0, 0, 100], ["tick", 0, 0, 0, 600]],
      clicks: ["middle"], moved: [0, 0] },
    { name: "two fingers dragged right 90 px: three notches left (content follows the fingers)",
      steps: [["down", 1, 100, 100, 0], ["down", 2, 100, 160, 5],
              ...[1, 2, 3, 4, 5, 6].flatMap((i) => [["move", 1, 100 + 15 * i, 100, 16 * i], ["move", 2, 100 + 15 * i, 160, 16 * i + 1]]),
              ["up", 1, 0, 0, 120], ["up", 2, 0, 0, 125]],
      clicks: ["scroll 0 across -1", "scroll 0 across -1", "scroll 0 across -1"], moved: [0, 0] },
    { name: "two fingers scroll by their whole way, the start within the slop included",
      steps: [["down", 1, 100, 100, 0], ["down", 2, 160, 100, 5],
              ...[1, 2, 3, 4, 5, 6].flatMap((i) => [["move", 1, 100, 100 + 6 * i, 16 * i], ["move", 2, 160, 100 + 4 * i, 16 * i + 1]]),
              ["up", 1, 0, 0, 120], ["up", 2, 0, 0, 125]],
      clicks: ["scroll 1"], moved: [0, 0] },
    { name: "two fingers dragged left and up together: notches right and down in the same messages",
      steps: [["down", 1, 200, 200, 0], ["down", 2, 260, 200, 5],
              ["move", 1, 140, 140, 30], ["move", 2, 200, 140, 31], ["up", 1, 0, 0, 60], ["up", 2, 0, 0, 61]],
      clicks: ["scroll -1 across 1", "scroll -1 across 1"], moved: [0, 0] },
  ];
  for (const c of cases) {
    const actions = play(c.steps);
    assert.deepEqual(clicks(actions), c.clicks, c.name);
    assert.deepEqual(moved(actions), c.moved, c.name);
  }
});

// The actions in order, runs of moves as one "move": "down", "up" for the
// button of a drag, the button's name for a click.
const sequence = (actions) => actions
  .map((a) => (a.kind === "move" ? "move" : a.kind === "press" ? "down" : a.kind === "release" ? "up"
    : a.button ?? scrollName(a)))
  .filter((k, i, all) => k !== "move" || all[i - 1] !== "move");

test("gestures: a tap, then a touch that holds or moves, drags with the button down", () => {
  const tap = [["down", 1, 100, 100, 0], ["up", 1, 0, 0, 60]];
  const cases = [
    { name: "tap, touch again and move: down, the moves, up when it lifts; no click",
      steps: [...tap, ["down", 1, 100, 100, 150], ["move", 1, 105, 100, 166], ["move", 1, 140, 110, 182],
              ["move", 1, 160, 120, 198], ["up", 1, 0, 0, 400], ["tick", 0, 0, 0, 1000]],
      sequence: ["down", "move", "up"], moved: [60, 20] },
    { name: "tap, touch again and hold still: down once it is no tap, moves drag, up when it lifts",
      steps: [...tap, ["down", 1, 100, 100, 150], ["tick", 0, 0, 0, 300], ["tick", 0, 0, 0, 150 + GESTURE.tapMs + 1],
              ["move", 1, 130, 100, 500], ["up", 1, 0, 0, 600], ["tick", 0, 0, 0, 1200]],
      sequence: ["down", "move", "up"], moved: [30, 0] },
    { name: "held still past a tap and lifted before the wait's tick: a drag that went nowhere",
      steps: [...tap, ["down", 1, 100, 100, 150], ["up", 1, 0, 0, 700], ["tick", 0, 0, 0, 1200]],
      sequence: ["down", "up"], moved: [0, 0] },
    { name: "the second touch lifted quickly: a double click, as before",
      steps: [...tap, ["down", 1, 100, 100, 150], ["up", 1, 0, 0, 210], ["tick", 0, 0, 0, 1000]],
      sequence: ["double"], moved: [0, 0] },
    { name: "touched again too late: the tap clicks and the touch only moves",
      steps: [...tap, ["tick", 0, 0, 0, 400], ["down", 1, 100, 100, 500], ["move", 1, 140, 100, 520],
              ["up", 1, 0, 0, 600], ["tick", 0, 0, 0, 1200]],
      sequence: ["left", "move"], moved: [40, 0] },
    { name: "a second finger while dragging changes nothing: the drag goes on and ends with the first",
      steps: [...tap, ["down", 1, 100, 100, 150], ["move", 1, 120, 100, 170], ["down", 2, 200, 100, 180],
              ["move", 2, 200, 160, 190], ["up", 2, 0, 0, 200], ["move", 1, 130, 100, 210], ["up", 1, 0, 0, 300]],
      sequence: ["down", "move", "up"], moved: [30, 0] },
    { name: "two fingers after a tap are a two-finger tap, not a drag; the tap still clicks",
      steps: [...tap, ["down", 1, 100, 100, 150], ["down", 2, 160, 100, 160], ["up", 1, 0, 0, 220],
              ["up", 2, 0, 0, 230], ["tick", 0, 0, 0, 1000]],
      sequence: ["left", "right"], moved: [0, 0] },
    { name: "a drag whose touch is cancelled lets go of the button",
      steps: [...tap, ["down", 1, 100, 100, 150], ["move", 1, 130, 100, 170], ["cancel", 1], ["tick", 0, 0, 0, 1000]],
      sequence: ["down", "move", "up"], moved: [30, 0] },
    { name: "a touch cancelled before it drags leaves the tap's click",
      steps: [...tap, ["down", 1, 100, 100, 150], ["cancel", 1], ["tick", 0, 0, 0, 1000]],
      sequence: ["left"], moved: [0, 0] },
  ];
  for (const c of cases) {
    const actions = play(c.steps);
    assert.deepEqual(sequence(actions), c.sequence, c.name);
    assert.deepEqual(moved(actions), c.moved, c.name);
    for (const a of actions) if (a.kind === "press" || a.kind === "release") assert.equal(a.button, "left", c.name);
  }
});

test("gestures: nextTick tells when a touch after a tap becomes a drag", () => {
  const g = new Gestures();
  play([["down", 1, 0, 0, 1000], ["up", 1, 0, 0, 1050], ["down", 1, 0, 0, 1200]], g);
  assert.equal(g.nextTick(), 1200 + GESTURE.tapMs + 1);
  assert.deepEqual(g.tick(g.nextTick() - 2), []);
  assert.deepEqual(g.tick(g.nextTick()), [{ kind: "press", button: "left" }]);
  assert.equal(g.nextTick(), null, "nothing is pending while the drag goes on");
  assert.deepEqual(g.up(1, 2000), [{ kind: "release", button: "left" }]);
  assert.equal(g.nextTick(), null);
});

test("gestures: nextTick tells when a pending tap turns into a click", () => {
  const g = new Gestures();
  assert.equal(g.nextTick(), null);
  play([["down", 1, 0, 0, 1000], ["up", 1, 0, 0, 1050]], g);
  assert.equal(g.nextTick(), 1050 + GESTURE.dragWaitMs + 1);
  assert.ok(GESTURE.dragWaitMs < 180, "a tap clicks sooner than a laptop touchpad's tap time-out");
  assert.deepEqual(g.tick(g.nextTick() - 2), []);
  assert.deepEqual(g.tick(g.nextTick()), [{ kind: "click", button: "left" }]);
  assert.equal(g.nextTick(), null);
});


test("gestures: a long press right-clicks only when asked for, once, and then moves nothing", () => {
  const held = [["down", 1, 100, 100, 0], ["tick", 0, 0, 0, GESTURE.longPressMs - 1], ["tick", 0, 0, 0, GESTURE.longPressMs],
                ["tick", 0, 0, 0, GESTURE.longPressMs + 50], ["move", 1, 160, 100, 800], ["up", 1, 0, 0, 900],
                ["tick", 0, 0, 0, 2000]];
  const on = play(held, new Gestures(GESTURE, { longPress: true }));
  assert.deepEqual(sequence(on), ["right"]);
  assert.deepEqual(moved(on), [0, 0]);
  assert.deepEqual(sequence(play(held)), ["move"], "off: the finger just moves");
  const g = new Gestures(GESTURE, { longPress: true });
  play([["down", 1, 100, 100, 0]], g);
  assert.equal(g.nextTick(), GESTURE.longPressMs);
  const moving = play([["down", 1, 100, 100, 0], ["move", 1, 140, 100, 100], ["tick", 0, 0, 0, 1000],
                       ["up", 1, 0, 0, 1100]], new Gestures(GESTURE, { longPress: true }));
  assert.deepEqual(sequence(moving), ["move"], "a finger that moved does not right-click");
  const afterTap = play([["down", 1, 100, 100, 0], ["up", 1, 0, 0, 60], ["down", 1, 100, 100, 150],
                         ["tick", 0, 0, 0, 1000], ["up", 1, 0, 0, 1100]], new Gestures(GESTURE, { longPress: true }));
  assert.deepEqual(sequence(afterTap), ["down", "up"], "tap, then hold is still a drag");
});
