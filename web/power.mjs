// The power buttons and their confirmation dialog.
import { $, toast } from "./page.mjs";
import { send } from "./connection.mjs";

// ---- Power, behind a confirmation ----

const POWER_TEXT = {
  lock: ["Lock the PC's screen?", "Lock"],
  restart: ["Restart the PC now? Unsaved work may be lost.", "Restart"],
  shutdown: ["Shut the PC down now? Unsaved work may be lost.", "Shut down"],
};
let powerAction = "";
let powerButton = null;
for (const b of document.querySelectorAll("[data-power]")) {
  b.addEventListener("click", () => {
    powerAction = b.dataset.power;
    powerButton = b;
    const [question, yes] = POWER_TEXT[powerAction];
    $("confirm-text").textContent = question;
    $("confirm-yes").textContent = yes;
    $("confirm").hidden = false;
    $("confirm-no").focus();
  });
}
function closeConfirm() {
  $("confirm").hidden = true;
  powerButton?.focus({ preventScroll: true });
}
$("confirm-no").addEventListener("click", closeConfirm);
$("confirm-yes").addEventListener("click", () => {
  closeConfirm();
  if (!send({ type: "POWER", action: powerAction })) toast("Not connected.");
});
// Escape or a tap beside the card cancels; Tab stays within the dialog.
$("confirm").addEventListener("click", (e) => { if (e.target === $("confirm")) closeConfirm(); });
document.addEventListener("keydown", (e) => {
  if ($("confirm").hidden) return;
  if (e.key === "Escape") { e.preventDefault(); closeConfirm(); return; }
  if (e.key === "Tab") {
    e.preventDefault();
    const other = document.activeElement === $("confirm-no") ? $("confirm-yes") : $("confirm-no");
    other.focus();
  }
});
