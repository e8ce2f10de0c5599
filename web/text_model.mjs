// The text field and what the PC was sent from it, kept as one model: the
// field holds exactly the text typed on the PC since the last Enter (or the
// text still waiting to go), so the next edit's difference is taken against
// what the PC really has. Free of the DOM, for `node --test`.

// Modifier toggles in the order a chord presses them.
export const MODIFIERS = ["ctrl", "alt", "shift", "super"];

// The KEY_INPUT message for `key` with the modifiers that are on.
export function keyMessage(key, mods = []) {
  const held = MODIFIERS.filter((m) => mods.includes(m));
  if (held.length === 0) return { type: "KEY_INPUT", action: "press", key };
  return { type: "KEY_INPUT", action: "hotkey", keys: [...held, key] };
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

const write = (text) => ({ type: "KEY_INPUT", action: "write", text });

// Each call returns {messages, value, modsUsed}: what to send, in order; what
// the field must show now; whether the modifier toggles were spent.
export class TextModel {
  constructor() { this.value = ""; }

  // The field was edited to `after` with the modifiers `mods` on. The first
  // character typed under modifiers goes as a chord and leaves the field
  // (Ctrl+C copies on the PC; no "c" stays behind); the rest is typed.
  edit(after, mods = []) {
    const change = textChange(this.value, after);
    const messages = [];
    for (let i = 0; i < change.backspaces; i++) messages.push(keyMessage("backspace"));
    const chars = Array.from(change.insert);
    let kept = after;
    let modsUsed = false;
    if (mods.length && chars.length) {
      messages.push(keyMessage(chars[0], mods));
      modsUsed = true;
      const typed = Array.from(after);
      const at = typed.length - chars.length;
      typed.splice(at, 1);
      kept = typed.join("");
      chars.shift();
    }
    if (chars.length) messages.push(write(chars.join("")));
    this.value = kept;
    return { messages, value: kept, modsUsed };
  }

  // A key from the key row. Backspace without modifiers takes the last
  // character off the field too; Enter ends the line and clears the field.
  key(name, mods = []) {
    const messages = [keyMessage(name, mods)];
    if (name === "backspace" && mods.length === 0) this.value = Array.from(this.value).slice(0, -1).join("");
    if (name === "enter") this.value = "";
    return { messages, value: this.value, modsUsed: mods.length > 0 };
  }

  clear() { this.value = ""; }
}

// Text-field messages that could not go because the bridge was not
// connected: kept in order up to `limit` characters' worth, and sent first
// when the connection is back. What does not fit is counted as lost.
export class Outbox {
  constructor(limit = 10000) {
    this.limit = limit;
    this.items = [];
    this.size = 0;
    this.lost = 0;
  }

  push(msg) {
    const weight = msg.action === "write" ? Array.from(msg.text).length : 1;
    if (this.size + weight > this.limit) {
      this.lost += weight;
      return false;
    }
    this.items.push(msg);
    this.size += weight;
    return true;
  }

  get empty() { return this.items.length === 0; }

  // Everything queued, in order; the outbox is empty afterwards.
  take() {
    const all = this.items;
    this.items = [];
    this.size = 0;
    return all;
  }

  discard() { this.take(); this.lost = 0; }
}
