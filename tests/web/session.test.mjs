// What the page keeps of a sign-in, under Node's test runner, with in-memory
// stand-ins for the browser's tab and device storage.
import { test } from "node:test";
import assert from "node:assert/strict";
import { SessionStore, TAB_KEY, DEVICE_KEY, OLD_PIN_KEY, SETTINGS_KEY } from "../../web/session.mjs";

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

const PIN = { kind: "pin", secret: "24681357" };
const CODE = { kind: "code", code: "yiv5zn8e2x" };
const PHONE = { kind: "device", device: "00112233aabbccdd", key: "ab".repeat(32) };
const OTHER = { kind: "device", device: "99887766aabbccdd", key: "cd".repeat(32) };

function fresh() {
  const tab = new MemoryStorage();
  const device = new MemoryStorage();
  return { tab, device, s: new SessionStore(tab, device) };
}

test("session: a sign-in survives a reload of the tab as a paired key until Disconnect; the PIN is kept nowhere", () => {
  const { tab, device, s } = fresh();
  assert.equal(s.restore(), null);
  s.signedIn(PIN, false);
  assert.equal(new SessionStore(tab, device).restore(), null, "a PIN alone is not kept");
  assert.ok(SessionStore.pairs(PIN, false), "so the tab pairs instead");
  s.paired(PHONE, false);
  assert.deepEqual(new SessionStore(tab, device).restore(), PHONE, "a reload signs in again");
  assert.deepEqual(device.keys, []);
  for (const store of [tab, device]) {
    for (const k of store.keys) assert.ok(!store.getItem(k).includes(PIN.secret), k);
  }
  s.ended();
  assert.equal(new SessionStore(tab, device).restore(), null, "after Disconnect the form shows");
});

test("session: what pairs: a PIN always, a one-time code only when remembered, a paired device never", () => {
  for (const [credential, remember, pairs] of [
    [PIN, false, true], [PIN, true, true], [CODE, false, false], [CODE, true, true],
    [PHONE, false, false], [PHONE, true, false], [null, true, false],
  ]) {
    assert.equal(SessionStore.pairs(credential, remember), pairs, `${credential?.kind} remember=${remember}`);
  }
  const { tab, device, s } = fresh();
  s.signedIn(CODE, false);  // spent, and nothing paired: a reload shows the form
  assert.deepEqual([...tab.keys, ...device.keys], []);
});

test("session: remembered on the device, from the form or later from the pad; forgetting takes the settings too", () => {
  const { tab, device, s } = fresh();
  s.paired(PHONE, true);
  assert.deepEqual(JSON.parse(device.getItem(DEVICE_KEY)), { device: PHONE.device, key: PHONE.key });
  assert.ok(s.remembered);
  assert.deepEqual(new SessionStore(new MemoryStorage(), device).restore(), PHONE, "another tab signs in too");
  s.signedIn(PHONE, true);  // that tab keeps it as its own
  assert.deepEqual(new SessionStore(tab, new MemoryStorage()).restore(), PHONE);
  s.saveSettings({ speed: 1.5 });
  assert.deepEqual(new SessionStore(new MemoryStorage(), device).settings(), { speed: 1.5 });
  s.remember(false);
  assert.deepEqual(device.keys, []);
  assert.deepEqual(s.settings(), { speed: 1.5 }, "this tab keeps its settings");

  const later = fresh();
  later.s.paired(PHONE, false);            // a link sign-in: no form to tick
  later.s.saveSettings({ longPress: true });
  assert.deepEqual(later.device.keys, []);
  later.s.remember(true, CODE);            // nothing paired yet: nothing to remember
  assert.deepEqual(later.device.keys, []);
  later.s.remember(true, PHONE);           // ticked on the pad
  assert.deepEqual(later.device.keys, [DEVICE_KEY, SETTINGS_KEY].sort());
  assert.deepEqual(JSON.parse(later.device.getItem(SETTINGS_KEY)), { longPress: true });
});

test("session: a PIN an older version kept signs in once and the pairing replaces it", () => {
  const { tab, device, s } = fresh();
  device.setItem(OLD_PIN_KEY, PIN.secret);
  assert.ok(s.remembered);
  assert.deepEqual(s.restore(), PIN);
  s.paired(PHONE, true);
  assert.equal(device.getItem(OLD_PIN_KEY), null);
  assert.deepEqual(new SessionStore(new MemoryStorage(), device).restore(), PHONE);

  const refused = fresh();
  refused.device.setItem(OLD_PIN_KEY, "00000000");
  refused.s.rejected({ kind: "pin", secret: "00000000" });
  assert.equal(refused.s.remembered, false);
  assert.equal(refused.s.restore(), null);
});

test("session: a key the bridge refused is dropped wherever it was kept, another one stays", () => {
  const { tab, device, s } = fresh();
  s.paired(PHONE, true);
  s.rejected(OTHER);
  s.rejected({ ...PHONE, key: "00".repeat(32) });
  s.rejected(PIN);
  assert.deepEqual(JSON.parse(tab.getItem(TAB_KEY)).device, PHONE.device);
  assert.deepEqual(JSON.parse(device.getItem(DEVICE_KEY)).device, PHONE.device);
  s.rejected(PHONE);
  assert.equal(s.restore(), null);
  assert.equal(s.remembered, false);
});

test("session: unreadable entries and refused storage give defaults, never an exception", () => {
  const { tab, device, s } = fresh();
  tab.setItem(SETTINGS_KEY, "{not json");
  tab.setItem(TAB_KEY, "{not json");
  device.setItem(DEVICE_KEY, JSON.stringify({ device: 7 }));
  assert.deepEqual(s.settings(), {});
  assert.equal(s.restore(), null);
  assert.equal(s.remembered, false);
  const refused = new SessionStore(new RefusingStorage(), null);
  refused.paired(PHONE, true);
  refused.signedIn(PHONE, true);
  refused.saveSettings({ speed: 2 });
  refused.rejected(PHONE);
  refused.ended();
  assert.equal(refused.restore(), null);
  assert.equal(refused.remembered, false);
  assert.deepEqual(refused.settings(), {});
});
