// What every part of the page shares: element look-up, the kept session,
// the counters the tests read and the brief messages over the pad.
import { SessionStore } from "./session.mjs";

export const $ = (id) => document.getElementById(id);

function storage(name) {
  try { return window[name]; } catch { return null; }
}
export const session = new SessionStore(storage("sessionStorage"), storage("localStorage"));

// Counters read by the benchmark and the tests: `sent` sums the moves sent;
// `taps` holds, per click sent from a tap, the ms from the finger lifting to
// the message going out.
export const stats = { moves: 0, messages: 0, sealed: false, sent: { dx: 0, dy: 0 }, taps: [] };
window.kbStats = stats;

// ---- Messages shown briefly, over the pad's top, letting taps through ----

let toastTimer = 0;
export function toast(text, kind = "error") {
  const el = $("toast");
  el.textContent = text;
  el.dataset.kind = kind;
  el.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => { el.hidden = true; }, 3500);
}
