// The touchpad page: the connection to the bridge on the page's own host, the
// pad, the keys and the power buttons. Decisions live in logic.mjs,
// gestures.mjs, text_model.mjs and session.mjs; the sealed sign-in in seal.mjs.
// The page's parts: link.mjs, page.mjs, connection.mjs, touchpad.mjs, keys.mjs
// and power.mjs.
import { linked } from "./link.mjs";
import { $, session } from "./page.mjs";
import { signIn, syncRemember, showLogin } from "./connection.mjs";
import "./touchpad.mjs";
import "./keys.mjs";
import "./power.mjs";

// ---- Start ----

syncRemember();
const kept = session.restore();
if (linked?.kind) {
  if (linked.kind === "pin") $("secret").value = linked.secret;
  signIn(linked);
} else if (kept) {
  signIn(kept);
} else {
  showLogin();
}
