// Every text colour of the page against every background it is drawn on
// reaches WCAG AA contrast (4.5:1), read from the page's own style sheet.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";

const css = readFileSync(new URL("../../web/style.css", import.meta.url), "utf8");
const palette = Object.fromEntries([...css.matchAll(/--([a-z-]+):\s*(#[0-9A-Fa-f]{6})/g)].map((m) => [m[1], m[2]]));

function luminance(hex) {
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255)
    .map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}
export function contrast(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

// [text, background, where]
const PAIRS = [
  ["fg", "bg-dark", "body text, text fields, the pad's state while disconnected"],
  ["fg", "bg-card", "buttons, cards, the bar"],
  ["fg", "border", "a pressed button, the selected key group"],
  ["fg", "accent", "primary buttons, a modifier that is on"],
  ["fg", "red-strong", "an error message"],
  ["fg", "green-strong", "a done message"],
  ["fg-slate", "bg-card", "labels, notes, the pad's hint, power buttons, other key groups"],
  ["fg-slate", "bg-dark", "the link button and notes on the page"],
  ["red-text", "bg-card", "a failed sign-in, in the bar and on the form"],
  ["red-text", "bg-dark", "typing not sent yet"],
];

test("contrast: the known formula's fixed points", () => {
  assert.equal(contrast("#FFFFFF", "#000000").toFixed(1), "21.0");
  assert.equal(contrast("#777777", "#777777"), 1);
  assert.ok(Math.abs(contrast("#F8FAFC", "#EF4444") - 3.6) < 0.05);  // the old error colour: too low
});

test("contrast: every text and background pair of the palette is at least 4.5:1", () => {
  for (const [text, background, where] of PAIRS) {
    assert.ok(palette[text] && palette[background], `${text} and ${background} are in the palette`);
    const ratio = contrast(palette[text], palette[background]);
    assert.ok(ratio >= 4.5, `${text} on ${background} (${where}): ${ratio.toFixed(2)}:1`);
  }
});

test("contrast: every colour the style sheet draws text in is one of the pairs checked", () => {
  const textColours = new Set([...css.matchAll(/(?:^|[;{\s])color:\s*var\(--([a-z-]+)\)/g)].map((m) => m[1]));
  const checked = new Set(PAIRS.map(([text]) => text));
  for (const c of textColours) assert.ok(checked.has(c), `text colour --${c} has its pairs checked`);
});
