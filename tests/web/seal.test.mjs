// The page's side of the sealed session under Node's test runner: RFC 9382's
// vectors, the answers the bridge's code is held to as well
// (tests/unit/test_seal.cpp), and frames that must not open.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { bytesToHex, hexToBytes } from "@noble/hashes/utils.js";
import {
  spake2, passwordScalar, trafficKeys, FrameSealer, sameBytes, PROTOCOL_LABEL, BRIDGE_IDENTITY,
} from "../../web/seal.mjs";

const data = (name) => JSON.parse(readFileSync(new URL(`../data/${name}`, import.meta.url), "utf8"));
const hex = bytesToHex;
const num = (h) => BigInt("0x" + h);

test("RFC 9382 appendix B: both sides reach each vector's keys", () => {
  for (const v of data("rfc9382-vectors.json").vectors) {
    const common = { idA: v.A, idB: v.B, w: num(v.w), aad: "" };
    const a = spake2({ ...common, role: "A", x: num(v.x) });
    const b = spake2({ ...common, role: "B", x: num(v.y) });
    assert.equal(hex(a.message), v.pA);
    assert.equal(hex(b.message), v.pB);
    for (const keys of [a.finish(b.message), b.finish(a.message)]) {
      assert.deepEqual(
        [keys.K, keys.Ke, keys.Ka, keys.KcA, keys.KcB, keys.confirmA, keys.confirmB].map(hex),
        [v.K, v.Ke, v.Ka, v.KcA, v.KcB, v.confirm_a, v.confirm_b], `A='${v.A}', B='${v.B}'`);
    }
  }
});

test("the answers the bridge is held to: password scalars, traffic keys, frames", () => {
  const answers = data("sealed-session-answers.json");
  for (const [password, w] of Object.entries(answers.password_scalars)) {
    assert.equal(passwordScalar(password).toString(16).padStart(64, "0"), w, password);
  }
  const keys = trafficKeys(hexToBytes(answers.traffic.Ke));
  assert.equal(hex(keys.pageToBridge), answers.traffic.page_to_bridge);
  assert.equal(hex(keys.bridgeToPage), answers.traffic.bridge_to_page);
  const out = new FrameSealer(hexToBytes(answers.frame_key));
  for (const f of answers.frames) assert.equal(hex(out.seal(f.text)), f.frame);
});

function run(pagePassword, bridgePassword) {
  const make = (role, password) => spake2({ role, idA: "pin:", idB: BRIDGE_IDENTITY, w: passwordScalar(password),
                                            aad: PROTOCOL_LABEL });
  const a = make("A", pagePassword);
  const b = make("B", bridgePassword);
  return [a.finish(b.message), b.finish(a.message)];
}

test("the right password confirms both ways; a wrong one gives no shared key", () => {
  const [a, b] = run("04718263", "04718263");
  assert.equal(hex(a.Ke), hex(b.Ke));
  assert.ok(sameBytes(a.confirmB, b.confirmB) && sameBytes(a.confirmA, b.confirmA));
  for (const wrong of ["04718264", "", "4718263"]) {
    const [wa, wb] = run(wrong, "04718263");
    assert.notEqual(hex(wa.Ke), hex(wb.Ke), wrong);
    assert.ok(!sameBytes(wa.confirmB, wb.confirmB) && !sameBytes(wa.confirmA, wb.confirmA), wrong);
  }
});

test("a message that is no point of the group is refused", () => {
  const side = spake2({ role: "A", idA: "pin:", idB: BRIDGE_IDENTITY, w: 5n, aad: "" });
  const offCurve = side.message.slice();
  offCurve[64] ^= 1;
  for (const bad of [new Uint8Array(65), offCurve, side.message.slice(0, 33), new Uint8Array(0)]) {
    assert.throws(() => side.finish(bad), hex(bad));
  }
});

test("frames: in order they open; replayed, reordered, changed or foreign ones fail, and so does all after", () => {
  const cases = {
    replayed: (inbound, first) => { assert.equal(inbound.open(first), "hello"); return first; },
    reordered: (_, __, second) => second,
    changed: (_, first) => { const t = first.slice(); t[0] ^= 1; return t; },
    "tag changed": (_, first) => { const t = first.slice(); t[t.length - 1] ^= 1; return t; },
    "cut short": (_, first) => first.slice(0, 10),
    "other key": () => new FrameSealer(new Uint8Array(32).fill(9)).seal("hello"),
  };
  for (const [name, bad] of Object.entries(cases)) {
    const key = new Uint8Array(32).fill(7);
    const out = new FrameSealer(key);
    const inbound = new FrameSealer(key);
    const first = out.seal("hello");
    const second = out.seal("world");
    assert.equal(inbound.open(bad(inbound, first, second)), null, name);
    assert.equal(inbound.open(first), null, name);
    assert.equal(inbound.open(second), null, name);
  }
});
