#pragma once

// The sealed session of the browser page: a password-authenticated key
// exchange (SPAKE2 over P-256 with SHA-256, HKDF-SHA256 and HMAC-SHA256, the
// RFC 9382 ciphersuite) and the AEAD framing of the messages after it
// (ChaCha20-Poly1305, one key and a counter nonce per direction).
//
// Every primitive is libgcrypt's; this library only puts them together, and
// its header names none of libgcrypt's types.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kb::seal {

using Bytes = std::vector<std::uint8_t>;

// What the exchange binds besides the two messages: the identities of both
// sides (RFC 9382's A and B) and the additional data of the confirmation
// keys, which carries the protocol's label and version.
inline constexpr std::string_view PROTOCOL_LABEL = "KelvoroBridge sealed session v1";
inline constexpr std::string_view BRIDGE_IDENTITY = "KelvoroBridge";

// The password scalar w: HKDF-SHA256 of the password (salt: the protocol
// label) widened to 48 bytes and reduced modulo the group order, 32 bytes
// big-endian.
Bytes password_scalar(std::string_view password);

// What both sides hold once the exchange has run (RFC 9382's names).
struct Keys {
  Bytes K;           // the shared point, uncompressed
  Bytes transcript;  // TT
  Bytes Ke, Ka, KcA, KcB;
  Bytes confirm_a, confirm_b;  // MAC(KcA, TT), MAC(KcB, TT)
};

// One side of an exchange. A is the page, B the bridge.
class Spake2 {
 public:
  enum class Role { A, B };
  // `w` from password_scalar(); `secret` is the side's own random scalar
  // (drawn here when absent; given only by the tests of the RFC's vectors).
  Spake2(Role role, std::string_view id_a, std::string_view id_b, const Bytes& w, std::string_view aad,
         std::optional<Bytes> secret = std::nullopt);
  ~Spake2();
  Spake2(const Spake2&) = delete;
  Spake2& operator=(const Spake2&) = delete;

  // This side's message, the uncompressed point pA or pB (65 bytes).
  const Bytes& message() const { return message_; }
  // The keys, given the other side's message; none when that is not a
  // point of the group other than the identity.
  std::optional<Keys> finish(std::span<const std::uint8_t> peer_message) const;

 private:
  Role role_;
  std::string id_a_, id_b_, aad_;
  Bytes w_, secret_, message_;
};

// Whether `got` equals `expected`, in time that does not depend on where
// they differ.
bool same_bytes(std::span<const std::uint8_t> got, std::span<const std::uint8_t> expected);

// HKDF-SHA256 (RFC 5869) and HMAC-SHA256, from libgcrypt's HMAC.
Bytes hkdf_sha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                  std::span<const std::uint8_t> info, std::size_t length);
Bytes hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

// The traffic keys that follow from Ke, one per direction.
struct TrafficKeys {
  Bytes page_to_bridge, bridge_to_page;
};
TrafficKeys traffic_keys(const Bytes& Ke);

// One direction of a sealed session. Frame n (from 0) is sealed with the
// nonce of n: 4 zero bytes and n as 8 bytes big-endian, and no more than
// 2^64 - 1 frames go either way. The nonce is not sent: a frame that is
// replayed, reordered, dropped or changed fails to open, and after one
// failure nothing opens any more.
class FrameSealer {
 public:
  explicit FrameSealer(const Bytes& key);
  ~FrameSealer();
  FrameSealer(const FrameSealer&) = delete;
  FrameSealer& operator=(const FrameSealer&) = delete;

  // The next frame: the ciphertext followed by the 16-byte tag.
  Bytes seal(std::string_view plaintext);
  // The next frame's plaintext, or none (then every later call fails too).
  std::optional<std::string> open(std::span<const std::uint8_t> frame);

  static constexpr std::size_t TAG_BYTES = 16;

 private:
  std::array<std::uint8_t, 12> next_nonce();
  struct Cipher;
  std::unique_ptr<Cipher> cipher_;
  std::uint64_t counter_ = 0;
  bool broken_ = false;
};

// Lower-case hexadecimal, the form of the exchange's values on the wire.
std::string to_hex(std::span<const std::uint8_t> bytes);
// None unless `text` is an even number of hexadecimal digits.
std::optional<Bytes> from_hex(std::string_view text);

// Random bytes from libgcrypt's strong generator.
Bytes random_bytes(std::size_t n);

}  // namespace kb::seal
