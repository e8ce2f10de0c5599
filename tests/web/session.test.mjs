// What the page keeps of a sign-in, under Node's test runner, with in-memory
// stand-ins for the browser's tab and device storage.
import { test } from "node:test";
import assert from "node:assert/strict";
import { SessionStore, TAB_KEY, DEVICE_KEY, SETTINGS_KEY } from "../../web/session.mjs";

class MemoryStorage {
  constructor() { this.items = new Map(); }
  getItem(k) { return this.items.has(k) ? this.items.get(k) : null; }
  setItem(k, v) { this.items.set(k, String(v)); }
  removeItem(k) { this.items.delete(k); }
  get keys() { return [...this.items.keys()].sort(); }
}
class RefusingStorage {
  getItem() { throw new Error("SecurityError"); }
  setItem() { throw new Error("QuotaExceededError"); }
  removeItem() { throw new Error("SecurityError"); }
}

function fresh() {
  const tab = new MemoryStorage();
  const device = new MemoryStorage();
  return { tab, device, s: new SessionStore(tab, device) };
}

test("session: a sign-in survives a reload of the tab until Disconnect, and the device keeps nothing unasked", () => {
  const { tab, device, s } = fresh();
  assert.equal(s.restore(), null);
  s.signedIn("24681357", false);
  assert.equal(new SessionStore(tab, device).restore(), "24681357", "a reload signs in again");
  assert.deepEqual(device.keys, []);
  s.ended();
  assert.equal(new SessionStore(tab, device).restore(), null, "after Disconnect the form shows");
});

test("session: remembered on the device, from the form or later from the pad; forgetting takes the settings too", () => {
  const { tab, device, s } = fresh();
  s.signedIn("24681357", true);
  assert.equal(device.getItem(DEVICE_KEY), "24681357");
  assert.ok(s.remembered);
  assert.equal(new SessionStore(new MemoryStorage(), device).restore(), "24681357", "another tab signs in too");
  s.saveSettings({ speed: 1.5 });
  assert.deepEqual(new SessionStore(new MemoryStorage(), device).settings(), { speed: 1.5 });
  s.remember(false);
  assert.deepEqual(device.keys, []);
  assert.deepEqual(s.settings(), { speed: 1.5 }, "this tab keeps its settings");

  const later = fresh();
  later.s.signedIn("11112222", false);     // a link sign-in: no form to tick
  later.s.saveSettings({ longPress: true });
  assert.deepEqual(later.device.keys, []);
  later.s.remember(true, "11112222");      // ticked on the pad
  assert.deepEqual(later.device.keys, [DEVICE_KEY, SETTINGS_KEY].sort());
  assert.deepEqual(JSON.parse(later.device.getItem(SETTINGS_KEY)), { longPress: true });
});

test("session: a secret the bridge refused is dropped wherever it was kept, another one stays", () => {
  const { tab, device, s } = fresh();
  s.signedIn("24681357", true);
  s.rejected("00000000");
  assert.equal(tab.getItem(TAB_KEY), "24681357");
  assert.equal(device.getItem(DEVICE_KEY), "24681357");
  s.rejected("24681357");
  assert.equal(s.restore(), null);
  assert.equal(s.remembered, false);
});

test("session: unreadable settings and refused storage give defaults, never an exception", () => {
  const { tab, s } = fresh();
  tab.setItem(SETTINGS_KEY, "{not json");
  assert.deepEqual(s.settings(), {});
  const refused = new SessionStore(new RefusingStorage(), null);
  refused.signedIn("24681357", true);
  refused.saveSettings({ speed: 2 });
  refused.ended();
  assert.equal(refused.restore(), null);
  assert.equal(refused.remembered, false);
  assert.deepEqual(refused.settings(), {});
});
