// The page's side of the sealed session under Node's test runner: RFC 9382's
// vectors, the answers the bridge's code is held to as well
// (tests/unit/test_seal.cpp), and frames that must not open.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, writeFileSync, mkdtempSync, mkdirSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { spawn, spawnSync } from "node:child_process";
import { sha256 } from "@noble/hashes/sha2.js";
import { bytesToHex, hexToBytes } from "@noble/hashes/utils.js";
import {
  spake2, passwordScalar, trafficKeys, FrameSealer, sameBytes, openSealed, PROTOCOL_LABEL, BRIDGE_IDENTITY,
  linkedCode, deviceName, savedDevice, pairedDevice, rememberDevice, forgetDevice,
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

test("the link's one-time code, the device's name, and the key a paired browser keeps", () => {
  for (const [hash, code] of [["#code=yiv5zn8e2x", "yiv5zn8e2x"], ["#pin=1&code=abc23", "abc23"], ["#code=", null],
                              ["#code=AB", null], ["#pin=12345678", null], ["", null], [undefined, null]]) {
    assert.equal(linkedCode(hash), code, String(hash));
  }
  const agents = [
    ["Mozilla/5.0 (Linux; Android 14; Pixel 7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Mobile Safari/537.36",
     "Pixel 7 (Chrome)"],
    ["Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Mobile Safari/537.36",
     "Android (Chrome)"],
    ["Mozilla/5.0 (iPhone; CPU iPhone OS 17_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.1 Mobile/15E148 Safari/604.1",
     "iPhone (Safari)"],
    ["Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0", "Linux (Firefox)"],
    ["", "Browser"],
  ];
  for (const [agent, name] of agents) assert.equal(deviceName(agent), name, agent);

  const store = new Map();
  const storage = { getItem: (k) => store.get(k) ?? null, setItem: (k, v) => store.set(k, v), removeItem: (k) => store.delete(k) };
  assert.equal(savedDevice(storage), null);
  assert.equal(pairedDevice({ status: "FAIL" }), null);
  const paired = pairedDevice({ type: "PAIR_RESPONSE", status: "SUCCESS", device: "0011", key: "ab".repeat(32) });
  rememberDevice(storage, paired);
  assert.deepEqual(savedDevice(storage), paired);
  store.set("kelvoro.device", "{not json");
  assert.equal(savedDevice(storage), null, "a damaged entry is no device");
  forgetDevice(storage);
  assert.equal(store.size, 0);
});

// A stand-in for the browser's WebSocket that a test drives by hand.
class FakeSocket {
  static last = null;
  constructor() { this.sent = []; this.closed = null; FakeSocket.last = this; }
  send(data) { this.sent.push(data); }
  close(code) { this.closed = code; }
}

test("before the seal only the bridge's refusal is passed on; anything else closes the socket", () => {
  const delivered = [];
  const socket = openSealed("ws://x/", { kind: "pin", secret: "04718263" }, FakeSocket);
  socket.onmessage = (e) => delivered.push(e.data);
  const ws = FakeSocket.last;
  ws.onopen({});
  assert.equal(JSON.parse(ws.sent[0]).type, "SEAL_HELLO");
  ws.onmessage({ data: JSON.stringify({ type: "AUTH_RESPONSE", status: "SUCCESS" }) });  // spoofed
  assert.equal(ws.closed, 1008);
  assert.deepEqual(delivered, []);
  assert.equal(socket.sealed, false);

  const refused = openSealed("ws://x/", { kind: "pin", secret: "0" }, FakeSocket);
  const got = [];
  refused.onmessage = (e) => got.push(e.data);
  const refusal = JSON.stringify({ type: "AUTH_RESPONSE", status: "FAIL", message: "Incorrect secret" });
  FakeSocket.last.onmessage({ data: refusal });
  assert.deepEqual(got, [refusal]);
  assert.equal(FakeSocket.last.closed, null);
});

// ---- Against the real bridge ----

// The bridge headless on a port of the system's choice, in a folder of its
// own, with no input backend and an empty PATH (nothing here runs a command).
// `dir` is a folder an earlier bridge ran in (it is then not removed).
async function startBridge(pin, dir = null) {
  const own = !dir;
  if (own) dir = bridgeDir();
  writeFileSync(join(dir, "secret.txt"), pin);
  const child = spawn(process.env.KB_BINARY, ["--no-gui", "0"], {
    cwd: dir, env: bridgeEnv(dir), stdio: ["ignore", "pipe", "pipe"],
  });
  let out = "";
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the bridge did not report its page: ${out}`)), 20000);
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const m = /Browser touchpad: http:\/\/[0-9.]+:([0-9]+)\//.exec(out);
      if (m) { clearTimeout(timer); resolve(Number(m[1])); }
    });
    let err = "";
    child.stderr.on("data", (chunk) => { err += chunk; });
    child.on("exit", () => { clearTimeout(timer); reject(new Error(`the bridge ended: ${out}${err}`)); });
  });
  return {
    dir,
    url: `ws://127.0.0.1:${port}/`,
    // The one-time codes shown so far, oldest first.
    codes: () => [...out.matchAll(/Browser link \(one-time\): http:\/\/[0-9.]+:[0-9]+\/#code=([a-z0-9]+)\n/g)].map((m) => m[1]),
    log: () => readFileSync(join(dir, "appdata", "KelvoroBridge", "server.log"), "utf8"),
    async stop() {
      if (child.exitCode === null) {
        const ended = new Promise((resolve) => child.on("exit", resolve));
        child.kill("SIGTERM");
        const late = setTimeout(() => child.kill("SIGKILL"), 15000);
        await ended;
        clearTimeout(late);
      }
      if (own) rmSync(dir, { recursive: true, force: true });
    },
  };
}

function bridgeDir() {
  const dir = mkdtempSync(join(tmpdir(), "kb-seal-"));
  mkdirSync(join(dir, "bin"));
  return dir;
}
function bridgeEnv(dir) {
  return { APPDATA: join(dir, "appdata"), KB_INPUT_BACKEND: "null", PATH: join(dir, "bin") };
}

// A WebSocket that records every frame either way, and can hold back what
// is sent so a test can send it later, changed or out of order.
function recordingSocket() {
  const wire = [];
  const held = [];
  let socket = null;
  class Recording extends WebSocket {
    constructor(url) { super(url); socket = this; this.addEventListener("message", (e) => wire.push(e.data)); }
    send(data) {
      wire.push(data);
      if (this.hold) held.push(data); else super.send(data);
    }
    sendRaw(data) { super.send(data); }
  }
  return { Recording, wire, held, raw: () => socket };
}

// Opens a sealed session; resolves once the bridge's first reply came (the
// acceptance, sealed, or the refusal) with the socket and what it got.
function signIn(url, credential, Impl = WebSocket) {
  const socket = openSealed(url, credential, Impl);
  const got = [];
  const closed = new Promise((resolve) => { socket.onclose = (e) => resolve(e.code); });
  const first = new Promise((resolve) => {
    socket.onmessage = (e) => { got.push(JSON.parse(e.data)); if (got.length === 1) resolve(); };
  });
  return Promise.race([first, closed]).then(() => ({ socket, got, closed }));
}

// The next message the session receives (within 15 s).
const nextMessage = (session) => new Promise((resolve, reject) => {
  const before = session.got.length;
  const started = Date.now();
  const poll = setInterval(() => {
    if (session.got.length > before) { clearInterval(poll); resolve(session.got[before]); }
    else if (Date.now() - started > 15000) { clearInterval(poll); reject(new Error("no message from the bridge")); }
  }, 5);
});

const bytesOf = (data) => (typeof data === "string" ? new TextEncoder().encode(data) : new Uint8Array(data));
const contains = (haystack, needle) => Buffer.from(haystack).includes(Buffer.from(needle));

test("against the bridge: the PIN signs in sealed, and the wire carries neither the PIN nor anything made of it alone",
  async (t) => {
    const pin = "04718263";
    const bridge = await startBridge(pin);
    t.after(() => bridge.stop());
    const rec = recordingSocket();
    const session = await signIn(bridge.url, { kind: "pin", secret: pin }, rec.Recording);
    assert.deepEqual(session.got[0], { type: "AUTH_RESPONSE", status: "SUCCESS" });
    assert.ok(session.socket.sealed);
    session.socket.send(JSON.stringify({ type: "KEY_INPUT", key: "a" }));
    assert.equal((await nextMessage(session)).type, "KEY_INPUT_RESPONSE");
    session.socket.send("not json");
    assert.deepEqual(await nextMessage(session), { type: "ERROR", message: "Invalid JSON format" });

    // Neither the PIN nor its hash nor the password scalar, as text or as bytes.
    const w = passwordScalar(pin).toString(16).padStart(64, "0");
    const hashed = hex(sha256(new TextEncoder().encode(pin)));
    const forbidden = [pin, hashed, w, hexToBytes(hashed), hexToBytes(w), "KEY_INPUT"];
    assert.ok(rec.wire.length >= 6);
    for (const frame of rec.wire) {
      for (const f of forbidden) assert.ok(!contains(bytesOf(frame), f), `a frame carries ${f}`);
    }
    session.socket.close(1000);
    await session.closed;
    assert.match(bridge.log(), /Client \('127\.0\.0\.1', \d+\) successfully authenticated\./);
  });

test("against the bridge: a wrong PIN is refused and closes with 4001, counted as a failed attempt", async (t) => {
  const bridge = await startBridge("04718263");
  t.after(() => bridge.stop());
  const session = await signIn(bridge.url, { kind: "pin", secret: "04718264" });
  assert.deepEqual(session.got[0], { type: "AUTH_RESPONSE", status: "FAIL", message: "Incorrect secret" });
  assert.equal(await session.closed, 4001);
  assert.equal(session.socket.sealed, false);
  assert.match(bridge.log(), /WARNING\] Failed authentication attempt from \('127\.0\.0\.1', \d+\)\./);
});

test("against the bridge: replayed, reordered and changed frames close the connection", async (t) => {
  const bridge = await startBridge("04718263");
  t.after(() => bridge.stop());
  const key = (k) => JSON.stringify({ type: "KEY_INPUT", key: k });
  const cases = {
    replayed: (rec) => { rec.raw().sendRaw(rec.held[0]); rec.raw().sendRaw(rec.held[0]); },
    reordered: (rec) => { rec.raw().sendRaw(rec.held[1]); rec.raw().sendRaw(rec.held[0]); },
    changed: (rec) => { const f = new Uint8Array(rec.held[0]); f[2] ^= 1; rec.raw().sendRaw(f); },
    "sent as text": (rec) => rec.raw().sendRaw(key("a")),
  };
  for (const [name, misbehave] of Object.entries(cases)) {
    const rec = recordingSocket();
    const session = await signIn(bridge.url, { kind: "pin", secret: "04718263" }, rec.Recording);
    assert.equal(session.got[0].status, "SUCCESS", name);
    rec.raw().hold = true;
    session.socket.send(key("a"));
    session.socket.send(key("b"));
    misbehave(rec);
    assert.equal(await session.closed, 1008, name);
    // At most the one frame that opened was answered.
    assert.ok(session.got.length <= 2, name);
  }
  assert.match(bridge.log(), /A sealed message from \('127\.0\.0\.1', \d+\) did not open\. Closing connection\./);
});

test("against the bridge: a paired browser signs in again without the PIN, until the bridge forgets it", async (t) => {
  const dir = bridgeDir();
  let bridge = await startBridge("04718263", dir);
  t.after(async () => { await bridge.stop(); rmSync(dir, { recursive: true, force: true }); });
  const first = await signIn(bridge.url, { kind: "pin", secret: "04718263" });
  first.socket.send(JSON.stringify({ type: "PAIR_DEVICE", name: "Pixel 7 (Chrome)" }));
  const paired = await nextMessage(first);
  assert.equal(paired.type, "PAIR_RESPONSE");
  assert.equal(paired.status, "SUCCESS");
  first.socket.close(1000);
  await first.closed;

  // The file lists the device by name, owner-only, and does not hold its key.
  const file = join(dir, "appdata", "KelvoroBridge", "paired_devices.json");
  const listed = JSON.parse(readFileSync(file, "utf8")).devices;
  assert.deepEqual(listed.map((d) => [d.id, d.name]), [[paired.device, "Pixel 7 (Chrome)"]]);
  assert.ok(listed[0].last_seen >= listed[0].paired);
  assert.equal(statSync(file).mode & 0o777, 0o600);
  assert.ok(!readFileSync(file, "utf8").includes(paired.key));

  // A new PIN does not unpair it; signed in as the device, it cannot pair others.
  await bridge.stop();
  bridge = await startBridge("11223344", dir);
  const device = { kind: "device", device: paired.device, key: paired.key };
  const again = await signIn(bridge.url, device);
  assert.equal(again.got[0].status, "SUCCESS");
  again.socket.send(JSON.stringify({ type: "PAIR_DEVICE", name: "another" }));
  again.socket.send(JSON.stringify({ type: "KEY_INPUT", key: "a" }));
  assert.equal((await nextMessage(again)).type, "KEY_INPUT_RESPONSE", "no PAIR_RESPONSE before it");
  assert.match(bridge.log(), /Unknown message type PAIR_DEVICE from/);
  again.socket.close(1000);
  await again.closed;
  const wrongKey = await signIn(bridge.url, { ...device, key: "00".repeat(32) });
  assert.equal(await wrongKey.closed, 4001);

  // Forgotten (headless: --forget-devices, while the bridge runs), it no longer signs in.
  const forget = spawnSync(process.env.KB_BINARY, ["--forget-devices"], { cwd: dir, env: bridgeEnv(dir), encoding: "utf8" });
  assert.equal(forget.status, 0, forget.stderr);
  assert.equal(forget.stdout, "Forgot 1 paired device.\n");
  const forgotten = await signIn(bridge.url, device);
  assert.equal(forgotten.got[0]?.status, "FAIL");
  assert.equal(await forgotten.closed, 4001);
});

test("against the bridge: only a sealed session can pair", async (t) => {
  const bridge = await startBridge("04718263");
  t.after(() => bridge.stop());
  const ws = new WebSocket(bridge.url);
  const got = [];
  ws.onmessage = (e) => got.push(JSON.parse(e.data));
  await new Promise((resolve) => { ws.onopen = resolve; });
  ws.send(JSON.stringify({ type: "AUTH", secret: "04718263" }));
  ws.send(JSON.stringify({ type: "PAIR_DEVICE", name: "plain" }));
  ws.send(JSON.stringify({ type: "KEY_INPUT", key: "a" }));
  for (let waited = 0; got.length < 2 && waited < 15000; waited += 10) await new Promise((r) => setTimeout(r, 10));
  assert.deepEqual(got.map((m) => m.type), ["AUTH_RESPONSE", "KEY_INPUT_RESPONSE"]);
  ws.close(1000);
  assert.match(bridge.log(), /Unknown message type PAIR_DEVICE from/);
});

test("against the bridge: the QR's one-time code signs one page in, once, and a new code follows", async (t) => {
  const bridge = await startBridge("04718263");
  t.after(() => bridge.stop());
  const [code] = bridge.codes();
  assert.match(code, /^[a-z0-9]{10}$/);
  const first = await signIn(bridge.url, { kind: "code", code });
  assert.equal(first.got[0].status, "SUCCESS");
  assert.ok(first.socket.sealed);
  const again = await signIn(bridge.url, { kind: "code", code });
  assert.equal(await again.closed, 4001, "a code signs in once");
  for (let waited = 0; bridge.codes().length < 2 && waited < 15000; waited += 10) await new Promise((r) => setTimeout(r, 10));
  const codes = bridge.codes();
  assert.equal(codes.length, 2);
  assert.notEqual(codes[1], code);
  const next = await signIn(bridge.url, { kind: "code", code: codes[1] });
  assert.equal(next.got[0].status, "SUCCESS");
  first.socket.close(1000);
  next.socket.close(1000);
  assert.ok(!bridge.log().includes(code), "the log file never holds a code");
});

test("against the bridge: whatever ends an exchange before its confirmation counts as a failed attempt", async (t) => {
  const bridge = await startBridge("04718263");
  t.after(() => bridge.stop());
  const hello = JSON.stringify({ type: "SEAL_HELLO", version: 1, kind: "pin",
    share: hex(spake2({ role: "A", idA: "pin:", idB: BRIDGE_IDENTITY, w: passwordScalar("1"), aad: PROTOCOL_LABEL }).message) });
  const endings = {
    "another message": JSON.stringify({ type: "NOPE" }),
    "a message over the size limit": "x".repeat(70 * 1024),
  };
  let failures = 0;
  for (const [name, ending] of Object.entries(endings)) {
    const ws = new WebSocket(bridge.url);
    const closed = new Promise((resolve) => { ws.onclose = (e) => resolve(e.code); });
    const replied = new Promise((resolve) => { ws.onmessage = resolve; });
    await new Promise((resolve) => { ws.onopen = resolve; });
    ws.send(hello);
    await replied;  // the bridge's share and confirmation: a guess could be tested now
    ws.send(ending);
    assert.ok([4001, 1009].includes(await closed), name);
    failures++;
    const counted = () => (bridge.log().match(/Failed authentication attempt from/g) ?? []).length;
    for (let waited = 0; counted() < failures && waited < 15000; waited += 10) await new Promise((r) => setTimeout(r, 10));
    assert.equal(counted(), failures, name);
  }
});
