// The link the page was opened with: a "#pin=" or "#code=" credential, read
// and cleared from the address bar as the page starts.
import { linkedSecret, addressWithoutSecret } from "./logic.mjs";
import { linkedCode } from "./seal.mjs";

// A link with the PIN in it ("#pin=...") or the bridge's one-time code
// ("#code=..."): taken out of the address bar and this page's history entry
// before anything else, so it is neither shown, bookmarked nor sent on.
// Returns the credential it carries, {} for a link without one, or null for
// no link.
export function takeLink() {
  const pin = linkedSecret(location.hash);
  const code = linkedCode(location.hash);
  const bare = addressWithoutSecret(location.href) ?? (code !== null ? location.href.split("#")[0] : null);
  if (bare !== null) history.replaceState(history.state, "", bare);
  if (code !== null) return { kind: "code", code };
  if (pin !== null) return pin ? { kind: "pin", secret: pin } : {};
  return null;
}
export const linked = takeLink();
