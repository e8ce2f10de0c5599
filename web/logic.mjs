// The connection's decisions as plain functions, free of the DOM, so they run
// in the page and under `node --test` alike. The pad's are in gestures.mjs,
// the text field's in text_model.mjs, what is kept of a sign-in in session.mjs.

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
