// What the page keeps of a sign-in, and where. What is kept is a paired
// device's key from the bridge, never the PIN: this tab's storage holds it
// while the tab lives (a phone browser that discards a background tab
// reloads it signed in), until Disconnect; the device's storage holds it only
// when the user asked to be remembered. The page's settings go with them.
// A PIN that an older version kept on the device signs in once, and the
// pairing that follows replaces it.
// Both stores are Storage-like objects (getItem/setItem/removeItem) or null
// where the browser refuses storage.

export const TAB_KEY = "kelvoro.session";
export const DEVICE_KEY = "kelvoro.device";
export const OLD_PIN_KEY = "kelvoro.secret";
export const SETTINGS_KEY = "kelvoro.settings";

function read(store, key) {
  try { return store?.getItem(key) ?? null; } catch { return null; }
}
function write(store, key, value) {
  try { store?.setItem(key, value); } catch { /* full or refused: kept for this page only */ }
}
function remove(store, key) {
  try { store?.removeItem(key); } catch { /* nothing kept to take out */ }
}

// A kept paired device as a credential ({kind: "device", device, key}), or null.
function keptDevice(store, key) {
  try {
    const kept = JSON.parse(read(store, key) ?? "null");
    return typeof kept?.device === "string" && typeof kept?.key === "string"
      ? { kind: "device", device: kept.device, key: kept.key } : null;
  } catch {
    return null;  // damaged: no device
  }
}
function keepDevice(store, key, credential) {
  write(store, key, JSON.stringify({ device: credential.device, key: credential.key }));
}
function sameDevice(a, b) { return a !== null && b?.kind === "device" && a.device === b.device && a.key === b.key; }

export class SessionStore {
  constructor(tab, device) {
    this.tab = tab;
    this.device = device;
  }

  // Whether this device remembers a sign-in.
  get remembered() { return keptDevice(this.device, DEVICE_KEY) !== null || read(this.device, OLD_PIN_KEY) !== null; }

  // The credential to sign in with on load, or null: this tab's device, then
  // this device's, then a PIN an older version kept ({kind: "pin", secret}).
  restore() {
    const own = keptDevice(this.tab, TAB_KEY) ?? keptDevice(this.device, DEVICE_KEY);
    if (own) return own;
    const old = read(this.device, OLD_PIN_KEY);
    return old ? { kind: "pin", secret: old } : null;
  }

  // The bridge took `credential`. A paired device is kept for the tab (and
  // the device, when remembered); a PIN or code is kept nowhere.
  signedIn(credential, remember) {
    if (credential?.kind !== "device") return;
    keepDevice(this.tab, TAB_KEY, credential);
    if (remember) this.remember(true, credential);
  }

  // Whether a sign-in with `credential` asks the bridge to pair: a PIN always
  // (what the tab keeps instead of it), a one-time code when remembered (its
  // point is that the browser keeps nothing worth having), a device never.
  static pairs(credential, remember) {
    return credential?.kind === "pin" || (credential?.kind === "code" && remember);
  }

  // The bridge paired this browser as `credential`.
  paired(credential, remember) {
    keepDevice(this.tab, TAB_KEY, credential);
    remove(this.device, OLD_PIN_KEY);
    if (remember) this.remember(true, credential);
  }

  // Remember on this device (a paired `credential`), or forget there.
  remember(on, credential) {
    if (on && credential?.kind === "device") {
      keepDevice(this.device, DEVICE_KEY, credential);
      remove(this.device, OLD_PIN_KEY);
      this.saveSettings(this.settings());
    } else if (!on) {
      remove(this.device, DEVICE_KEY);
      remove(this.device, OLD_PIN_KEY);
      remove(this.device, SETTINGS_KEY);
    }
  }

  // The user disconnected: this tab signs in again only when asked.
  ended() { remove(this.tab, TAB_KEY); }

  // The bridge refused `credential`: wherever it is kept, it goes.
  rejected(credential) {
    if (sameDevice(keptDevice(this.tab, TAB_KEY), credential)) remove(this.tab, TAB_KEY);
    if (sameDevice(keptDevice(this.device, DEVICE_KEY), credential)) this.remember(false);
    if (credential?.kind === "pin" && read(this.device, OLD_PIN_KEY) === credential.secret) this.remember(false);
  }

  // Settings ({speed, longPress}) from this tab, else from the device.
  settings() {
    for (const store of [this.tab, this.device]) {
      const text = read(store, SETTINGS_KEY);
      if (!text) continue;
      try {
        const s = JSON.parse(text);
        if (s && typeof s === "object") return s;
      } catch { /* unreadable: the defaults */ }
    }
    return {};
  }

  saveSettings(settings) {
    const text = JSON.stringify(settings);
    write(this.tab, SETTINGS_KEY, text);
    if (this.remembered) write(this.device, SETTINGS_KEY, text);
  }
}
