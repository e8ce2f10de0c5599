// The keys: the text field, the modifier and special keys and their tabs.
import { TextModel, Outbox } from "./text_model.mjs";
import { $, toast } from "./page.mjs";
import { send } from "./connection.mjs";

// ---- Keyboard ----

const mods = new Set();
const textField = $("text");
const text = new TextModel();
const outbox = new Outbox();
let composing = false;

function releaseMods() {
  mods.clear();
  for (const b of document.querySelectorAll("[data-mod]")) b.setAttribute("aria-pressed", "false");
}

// Text-field messages wait for the connection when it is down; the field
// says how much has not gone yet.
function sendTyped(messages) {
  for (const msg of messages) {
    if (!outbox.empty || !send(msg)) outbox.push(msg);
  }
  showUnsent();
}

export function sendUnsent() {
  for (const msg of outbox.take()) send(msg);
  showUnsent();
}

function showUnsent() {
  const note = $("unsent");
  const waiting = outbox.size;
  if (waiting === 0 && outbox.lost === 0) {
    note.hidden = true;
    delete textField.dataset.unsent;
    return;
  }
  textField.dataset.unsent = "";
  note.hidden = false;
  note.textContent = outbox.lost
    ? `Not connected: ${outbox.lost} typed characters were not sent.`
    : "Not connected: what you type is sent when the connection is back.";
}

export function forgetTyping() {
  outbox.discard();
  text.clear();
  textField.value = "";
  releaseMods();
  showUnsent();
}

function apply(result) {
  sendTyped(result.messages);
  if (textField.value !== result.value) {
    textField.value = result.value;
    textField.setSelectionRange(result.value.length, result.value.length);
  }
  if (result.modsUsed) releaseMods();
}

// Backspace and Enter edit the typed text and wait with it when the link is
// down; any other key goes now or not at all.
function pressKey(name) {
  const result = text.key(name, [...mods]);
  if (name === "backspace" || name === "enter") { apply(result); return; }
  if (!send(result.messages[0])) toast("Not connected.");
  releaseMods();
}

function edited() {
  if (composing) return;  // only committed text goes out
  apply(text.edit(textField.value, [...mods]));
}

textField.addEventListener("compositionstart", () => { composing = true; });
textField.addEventListener("compositionend", () => { composing = false; edited(); });
textField.addEventListener("input", (e) => { if (!e.isComposing) edited(); });
textField.addEventListener("keydown", (e) => {
  if (e.isComposing || composing) return;
  if (e.key === "Enter") {
    e.preventDefault();
    pressKey("enter");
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

// The control buttons never take the focus: the phone's keyboard stays open
// on the text field while modifiers and keys are tapped.
for (const type of ["pointerdown", "mousedown"]) {
  $("controls").addEventListener(type, (e) => { if (e.target.closest("button")) e.preventDefault(); });
}

// Key groups, one shown at a time.
const tabs = [...document.querySelectorAll("[role=tab]")];
for (const tab of tabs) {
  tab.addEventListener("click", () => {
    for (const t of tabs) {
      const on = t === tab;
      t.setAttribute("aria-selected", String(on));
      $(t.getAttribute("aria-controls")).hidden = !on;
    }
  });
}
