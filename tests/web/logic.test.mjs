// The touchpad page's connection logic under Node's test runner.
import { test } from "node:test";
import assert from "node:assert/strict";
import { backoff, describeClose, linkedSecret, addressWithoutSecret } from "../../web/logic.mjs";

test("links: the PIN in the fragment, percent-decoded, and the address without it", () => {
  const cases = [
    ["#pin=24681357", "24681357"],
    ["#pin=p%C3%A4ss%20w%2Bord%26x%23", "päss w+ord&x#"],
    ["#pin=a+b", "a+b"],
    ["#other=1&pin=42", "42"],
    ["#pin=", ""],
    ["#pin=%E0%A4%A", ""],  // no valid percent-encoding: there, but unusable
    ["#pin=%20%2012%20", "12"],
    ["#pins=1", null],
    ["#", null],
    ["", null],
    [undefined, null],
  ];
  for (const [hash, secret] of cases) assert.equal(linkedSecret(hash), secret, String(hash));
  assert.equal(addressWithoutSecret("http://192.168.1.20:8765/#pin=24681357"), "http://192.168.1.20:8765/");
  assert.equal(addressWithoutSecret("http://192.168.1.20:8765/?a=1#x=2&pin=%E0"), "http://192.168.1.20:8765/?a=1");
  assert.equal(addressWithoutSecret("http://192.168.1.20:8765/#section"), null);
  assert.equal(addressWithoutSecret("http://192.168.1.20:8765/"), null);
});

test("reconnect back-off doubles up to a ceiling", () => {
  assert.deepEqual([0, 1, 2, 3, 4, 5, 6, 50].map(backoff), [500, 1000, 2000, 4000, 8000, 15000, 15000, 15000]);
});

test("close codes: a wrong secret stops, a stopped or lost bridge is retried", () => {
  const cases = [
    [4001, {}, { retry: false, badSecret: true, text: "Wrong PIN or password." }],
    [1001, { authenticated: true }, { retry: true, text: "The bridge stopped." }],
    [1006, { authenticated: true }, { retry: true, text: "Connection to the bridge lost." }],
    [1006, {}, { retry: true, text: "The bridge cannot be reached." }],
    [1006, { userClosed: true }, { retry: false, text: "Disconnected." }],
  ];
  for (const [code, how, want] of cases) {
    const got = describeClose(code, how);
    for (const k of Object.keys(want)) assert.equal(got[k], want[k], `${code} ${JSON.stringify(how)} ${k}`);
  }
});
