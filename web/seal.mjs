// The sealed session with the bridge: SPAKE2 over P-256 (SHA-256, HKDF,
// HMAC) with the PIN, the admin password, a paired device's key or a one-time
// pairing code as the password, key confirmation both ways, then every
// message as a ChaCha20-Poly1305 frame with a counter nonce per direction.
// docs/protocol.md describes the exchange; the bridge's side is seal/.
import { p256 } from "@noble/curves/nist.js";
import { sha256 } from "@noble/hashes/sha2.js";
import { hmac } from "@noble/hashes/hmac.js";
import { hkdf } from "@noble/hashes/hkdf.js";
import { chacha20poly1305 } from "@noble/ciphers/chacha.js";
import { bytesToHex, hexToBytes, randomBytes } from "@noble/hashes/utils.js";

export const PROTOCOL_LABEL = "KelvoroBridge sealed session v1";
export const BRIDGE_IDENTITY = "KelvoroBridge";

const Point = p256.Point;
const ORDER = Point.Fn.ORDER;
const M = Point.fromHex("02886e2f97ace46e55ba9dd7242579f2993b64e16ef3dcab95afd497333d8fa12f");
const N = Point.fromHex("03d8bbd6c639c62937b04d997f38c3770719c629d7014d49a24b4f98baa1292b49");
const utf8 = (text) => new TextEncoder().encode(text);
const toNumber = (bytes) => BigInt("0x" + (bytesToHex(bytes) || "0"));
const toBytes32 = (n) => hexToBytes(n.toString(16).padStart(64, "0"));

function concat(...parts) {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) { out.set(p, at); at += p.length; }
  return out;
}

// A part of the transcript: its length as 8 bytes little-endian, then itself.
function withLength(bytes) {
  const out = new Uint8Array(8 + bytes.length);
  new DataView(out.buffer).setBigUint64(0, BigInt(bytes.length), true);
  out.set(bytes, 8);
  return out;
}

// w: HKDF-SHA256 of the password (salt: the protocol label), 48 bytes,
// reduced modulo the group's order.
export function passwordScalar(password) {
  return toNumber(hkdf(sha256, utf8(password), utf8(PROTOCOL_LABEL), utf8("password scalar"), 48)) % ORDER;
}

function randomScalar() {
  for (;;) {
    const x = toNumber(randomBytes(48)) % ORDER;
    if (x !== 0n) return x;
  }
}

export function sameBytes(a, b) {
  if (a.length !== b.length) return false;
  let diff = 0;
  for (let i = 0; i < a.length; i++) diff |= a[i] ^ b[i];
  return diff === 0;
}

// One side of an exchange ("A" is the page, "B" the bridge). `w` is a
// bigint; `x` the side's own scalar, drawn here unless a test gives it.
export function spake2({ role, idA, idB, w, aad, x = randomScalar() }) {
  const mine = role === "A" ? M : N;
  const theirs = role === "A" ? N : M;
  const message = Point.BASE.multiply(x).add(mine.multiply(w)).toBytes(false);
  return {
    message,
    // The keys, given the other side's message; throws when that is not a
    // point of the group other than the identity.
    finish(peerMessage) {
      if (peerMessage.length !== 65) throw new Error("the other side's message is not an uncompressed point");
      const peer = Point.fromBytes(peerMessage);
      peer.assertValidity();
      const K = peer.subtract(theirs.multiply(w)).multiply(x);
      const KBytes = K.toBytes(false);
      const [pA, pB] = role === "A" ? [message, peerMessage] : [peerMessage, message];
      const transcript = concat(withLength(utf8(idA)), withLength(utf8(idB)), withLength(pA), withLength(pB),
        withLength(KBytes), withLength(toBytes32(w)));
      const hash = sha256(transcript);
      const Ke = hash.slice(0, 16);
      const Ka = hash.slice(16);
      const kc = hkdf(sha256, Ka, undefined, concat(utf8("ConfirmationKeys"), utf8(aad)), 32);
      const KcA = kc.slice(0, 16);
      const KcB = kc.slice(16);
      return { K: KBytes, transcript, Ke, Ka, KcA, KcB,
               confirmA: hmac(sha256, KcA, transcript), confirmB: hmac(sha256, KcB, transcript) };
    },
  };
}

export function trafficKeys(Ke) {
  return {
    pageToBridge: hkdf(sha256, Ke, undefined, utf8(`${PROTOCOL_LABEL} page to bridge`), 32),
    bridgeToPage: hkdf(sha256, Ke, undefined, utf8(`${PROTOCOL_LABEL} bridge to page`), 32),
  };
}

// One direction of a sealed session: frame n (from 0) under the nonce of
// 4 zero bytes and n as 8 bytes big-endian, never sent. Anything but the
// next frame as it was sealed fails to open, and then nothing opens any more.
export class FrameSealer {
  #key;
  #counter = 0n;
  #broken = false;

  constructor(key) { this.#key = key; }

  #nextNonce() {
    const nonce = new Uint8Array(12);
    new DataView(nonce.buffer).setBigUint64(4, this.#counter++, false);
    return nonce;
  }
  seal(text) { return chacha20poly1305(this.#key, this.#nextNonce()).encrypt(utf8(text)); }
  // The text, or null.
  open(frame) {
    if (this.#broken) return null;
    try {
      return new TextDecoder("utf-8", { fatal: true }).decode(chacha20poly1305(this.#key, this.#nextNonce()).decrypt(frame));
    } catch {
      this.#broken = true;
      return null;
    }
  }
}

// The identity the page takes in the exchange: the kind of password it
// holds, and which paired device it is.
export function pageIdentity(credential) {
  return `${credential.kind}:${credential.kind === "device" ? credential.device : ""}`;
}
function passwordOf(credential) {
  return credential.kind === "device" ? credential.key : credential.kind === "code" ? credential.code : credential.secret;
}

// A WebSocket to the bridge that signs in through the exchange and then
// seals what it sends and opens what it receives. It looks like a WebSocket
// to its user: onopen, onmessage({data}) with the opened text, onclose,
// send(text), close(code), readyState, bufferedAmount. Before the seal only
// the bridge's refusal is passed on; anything else closes the socket.
// `credential`: {kind: "pin", secret} | {kind: "device", device, key} | {kind: "code", code}.
export function openSealed(url, credential, WebSocketImpl = globalThis.WebSocket) {
  const ws = new WebSocketImpl(url);
  ws.binaryType = "arraybuffer";
  const idA = pageIdentity(credential);
  const side = spake2({ role: "A", idA, idB: BRIDGE_IDENTITY, w: passwordScalar(passwordOf(credential)),
                        aad: PROTOCOL_LABEL });
  let sealer = null;
  let opener = null;
  let sentConfirm = false;
  const socket = {
    onopen: null, onmessage: null, onclose: null,
    get readyState() { return ws.readyState; },
    get bufferedAmount() { return ws.bufferedAmount; },
    get sealed() { return sealer !== null; },
    send(text) { if (sealer) ws.send(sealer.seal(text)); },
    close(code, reason) { ws.close(code, reason); },
  };
  const deliver = (data) => socket.onmessage?.({ data });
  ws.onopen = (e) => {
    ws.send(JSON.stringify({ type: "SEAL_HELLO", version: 1, kind: credential.kind,
                             ...(credential.kind === "device" ? { device: credential.device } : {}),
                             share: bytesToHex(side.message) }));
    socket.onopen?.(e);
  };
  ws.onmessage = (e) => {
    if (opener) {
      const text = typeof e.data === "string" ? null : opener.open(new Uint8Array(e.data));
      if (text === null) { ws.close(1008, "Sealed message refused"); return; }
      deliver(text);
      return;
    }
    let msg = null;
    try { msg = JSON.parse(e.data); } catch { /* neither a reply nor a refusal */ }
    if (msg?.type === "AUTH_RESPONSE" && msg.status === "FAIL") { deliver(e.data); return; }  // the refusal
    // Before the seal nothing else is the bridge's: a spoofed acceptance, say.
    if (msg?.type !== "SEAL_REPLY" || sentConfirm) { ws.close(1008, "Unexpected message before the seal"); return; }
    sentConfirm = true;
    let confirm = new Uint8Array(32);  // a wrong password still answers, so the bridge writes the refusal
    try {
      const keys = side.finish(hexToBytes(msg.share));
      if (sameBytes(hexToBytes(msg.confirm), keys.confirmB)) {
        confirm = keys.confirmA;
        const traffic = trafficKeys(keys.Ke);
        sealer = new FrameSealer(traffic.pageToBridge);
        opener = new FrameSealer(traffic.bridgeToPage);
      }
    } catch { /* a reply that is no point, or not hexadecimal: no key */ }
    ws.send(JSON.stringify({ type: "SEAL_CONFIRM", confirm: bytesToHex(confirm) }));
  };
  ws.onclose = (e) => socket.onclose?.(e);
  return socket;
}

// ---- Pairing: the key a remembering browser keeps instead of the PIN ----

// The one-time code of a link from the bridge's QR ("#code=..."), or null.
export function linkedCode(hash) {
  const m = /(?:^#|&)code=([a-z0-9]{1,32})(?:&|$)/.exec(hash ?? "");
  return m ? m[1] : null;
}

const DEVICE_KEY = "kelvoro.device";

// The paired device this browser holds, as a credential for openSealed, or null.
export function savedDevice(store) {
  try {
    const saved = JSON.parse(store?.getItem(DEVICE_KEY) ?? "null");
    return typeof saved?.device === "string" && typeof saved?.key === "string"
      ? { kind: "device", device: saved.device, key: saved.key } : null;
  } catch {
    return null;
  }
}
// The credential a "PAIR_RESPONSE" gives, or null when it is no success.
export function pairedDevice(reply) {
  return reply?.status === "SUCCESS" && typeof reply.device === "string" && typeof reply.key === "string"
    ? { kind: "device", device: reply.device, key: reply.key } : null;
}
export function rememberDevice(store, credential) {
  store?.setItem(DEVICE_KEY, JSON.stringify({ device: credential.device, key: credential.key }));
}
export function forgetDevice(store) { store?.removeItem(DEVICE_KEY); }

// The name the bridge lists this browser by: the kind of device and the
// browser, from the user agent.
export function deviceName(userAgent = "") {
  const model = /Android [^;)]*; ([^;)]+?)(?: Build\/[^;)]*)?\)/.exec(userAgent)?.[1];
  const system = /iPhone|iPad/.exec(userAgent)?.[0] ?? (/Android/.test(userAgent) ? "Android" : null)
    ?? /Windows|Mac OS X|Linux|CrOS/.exec(userAgent)?.[0]?.replace("Mac OS X", "Mac") ?? "Browser";
  const browser = /Firefox|Edg|OPR|SamsungBrowser|CriOS|Chrome|Safari/.exec(userAgent)?.[0];
  const names = { Edg: "Edge", OPR: "Opera", SamsungBrowser: "Samsung Internet", CriOS: "Chrome" };
  const device = model && model !== "K" ? model : system;
  return browser ? `${device} (${names[browser] ?? browser})` : device;
}
