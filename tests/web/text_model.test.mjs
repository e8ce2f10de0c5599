// The text field's model under Node's test runner: the field and what the PC
// was sent stay one text.
import { test } from "node:test";
import assert from "node:assert/strict";
import { TextModel, Outbox, textChange, keyMessage } from "../../web/text_model.mjs";

test("text field changes become backspaces and typed text", () => {
  const cases = [
    ["", "G", 0, "G"],
    ["Gr", "Grüße", 0, "üße"],
    ["Grüße", "Grüß", 1, ""],
    ["teh", "the", 2, "he"],           // autocorrect rewrote the word
    ["a😀", "a", 1, ""],              // one character, though two UTF-16 units
    ["abc", "", 3, ""],
    ["same", "same", 0, ""],
  ];
  for (const [before, after, backspaces, insert] of cases) {
    assert.deepEqual(textChange(before, after), { backspaces, insert }, `${before} -> ${after}`);
  }
});

test("keys: a plain press, or a chord with the modifiers in a fixed order", () => {
  assert.deepEqual(keyMessage("esc"), { type: "KEY_INPUT", action: "press", key: "esc" });
  assert.deepEqual(keyMessage("c", ["shift", "ctrl"]), { type: "KEY_INPUT", action: "hotkey", keys: ["ctrl", "shift", "c"] });
  assert.deepEqual(keyMessage("f4", ["alt"]), { type: "KEY_INPUT", action: "hotkey", keys: ["alt", "f4"] });
});


// What a run of messages leaves typed on the PC, with Backspace applied and
// chords written as "<ctrl+z>".
function typedOnPc(messages) {
  let out = [];
  for (const m of messages) {
    if (m.action === "write") out.push(...Array.from(m.text));
    else if (m.action === "press" && m.key === "backspace") out.pop();
    else if (m.action === "press" && m.key === "enter") out.push("\n");
    else if (m.action === "hotkey") out.push(`<${m.keys.join("+")}>`);
    else out.push(`<${m.key}>`);
  }
  return out.join("");
}

// Plays steps on a model: ["edit", fieldValue, mods], ["key", name, mods].
function play(steps) {
  const model = new TextModel();
  const sent = [];
  let field = "";
  for (const [op, arg, mods = []] of steps) {
    const r = op === "edit" ? model.edit(arg, mods) : model.key(arg, mods);
    sent.push(...r.messages);
    field = r.value;
  }
  return { sent, field };
}

test("text model: the field always holds what the PC was typed since the last Enter", () => {
  const cases = [
    { name: "plain typing and an autocorrect",
      steps: [["edit", "teh"], ["edit", "teh "], ["edit", "the "]],
      pc: "the ", field: "the " },
    { name: "a chord's character leaves the field, and a rewrite after it is taken against the PC's text",
      steps: [["edit", "x "], ["edit", "x z", ["ctrl"]], ["edit", "x oo"], ["edit", "x Zoo"]],
      pc: "x <ctrl+z>Zoo", field: "x Zoo" },
    { name: "under a modifier only the first character is the chord; the rest is typed",
      steps: [["edit", "ab", ["ctrl"]]],
      pc: "<ctrl+a>b", field: "b" },
    { name: "the key row's Backspace takes a character off both",
      steps: [["edit", "abc"], ["key", "backspace"], ["edit", "abd"]],
      pc: "abd", field: "abd" },
    { name: "Backspace on an empty field still reaches the PC",
      steps: [["key", "backspace"], ["edit", "a"]],
      pc: "a", field: "a" },
    { name: "Enter ends the line and empties the field",
      steps: [["edit", "hi"], ["key", "enter"], ["edit", "yo"]],
      pc: "hi\nyo", field: "yo" },
    { name: "emoji are one character to take back",
      steps: [["edit", "a😀"], ["key", "backspace"], ["edit", "ab"]],
      pc: "ab", field: "ab" },
    { name: "an edit in the middle retypes from there",
      steps: [["edit", "hello"], ["edit", "hallo"]],
      pc: "hallo", field: "hallo" },
    { name: "a committed IME word arrives once (the composing letters are never given to the model)",
      steps: [["edit", "中"], ["edit", "中文"]],
      pc: "中文", field: "中文" },
  ];
  for (const c of cases) {
    const { sent, field } = play(c.steps);
    assert.equal(typedOnPc(sent), c.pc, c.name);
    assert.equal(field, c.field, c.name);
  }
});

test("text model: modifiers are spent by a chord and by a key, not by plain deleting", () => {
  const m = new TextModel();
  assert.equal(m.edit("abc").modsUsed, false);
  assert.deepEqual(m.edit("ab", ["ctrl"]), { messages: [keyMessage("backspace")], value: "ab", modsUsed: false });
  assert.equal(m.edit("abc", ["alt"]).modsUsed, true);
  assert.deepEqual(m.key("tab", ["alt"]), { messages: [keyMessage("tab", ["alt"])], value: "ab", modsUsed: true });
});

test("outbox: typing kept in order while disconnected, up to a limit, the rest counted as lost", () => {
  const o = new Outbox(8);
  const w = (text) => ({ type: "KEY_INPUT", action: "write", text });
  assert.ok(o.empty);
  assert.ok(o.push(w("two ")));
  assert.ok(o.push(keyMessage("backspace")));
  assert.ok(o.push(w("中文")));
  assert.equal(o.size, 7);
  assert.equal(o.push(w("four")), false);
  assert.equal(o.lost, 4);
  assert.deepEqual(o.take(), [w("two "), keyMessage("backspace"), w("中文")]);
  assert.ok(o.empty);
  assert.equal(o.size, 0);
  o.discard();
  assert.equal(o.lost, 0);
});
