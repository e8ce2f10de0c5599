// What the page keeps of a sign-in, and where: this tab's storage holds the
// secret while the tab lives (a phone browser that discards a background tab
// reloads it signed in), until Disconnect; the device's storage holds it only
// when the user asked to be remembered. The page's settings go with them.
// Both stores are Storage-like objects (getItem/setItem/removeItem) or null
// where the browser refuses storage.

export const TAB_KEY = "kelvoro.session";
export const DEVICE_KEY = "kelvoro.secret";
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

export class SessionStore {
  constructor(tab, device) {
    this.tab = tab;
    this.device = device;
  }

  // Whether this device remembers a secret.
  get remembered() { return read(this.device, DEVICE_KEY) !== null; }

  // The secret to sign in with on load, or null: this tab's first, then the
  // device's.
  restore() {
    const own = read(this.tab, TAB_KEY);
    if (own) return own;
    return read(this.device, DEVICE_KEY) || null;
  }

  // The bridge took `secret`.
  signedIn(secret, remember) {
    write(this.tab, TAB_KEY, secret);
    if (remember) this.remember(true, secret);
  }

  // Remember on this device, or forget there.
  remember(on, secret) {
    if (on && secret) {
      write(this.device, DEVICE_KEY, secret);
      this.saveSettings(this.settings());
    } else {
      remove(this.device, DEVICE_KEY);
      remove(this.device, SETTINGS_KEY);
    }
  }

  // The user disconnected: this tab signs in again only when asked.
  ended() { remove(this.tab, TAB_KEY); }

  // The bridge refused `secret`: wherever it is kept, it goes.
  rejected(secret) {
    if (read(this.tab, TAB_KEY) === secret) remove(this.tab, TAB_KEY);
    if (read(this.device, DEVICE_KEY) === secret) this.remember(false);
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
