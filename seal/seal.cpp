// SPAKE2 (RFC 9382) and the sealed frames, on libgcrypt.
#include "seal/seal.h"

#include <gcrypt.h>

#include <mutex>
#include <stdexcept>
#include <utility>

namespace kb::seal {

namespace {

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void check(gcry_error_t err, const char* what) {
  if (err) throw std::runtime_error(std::string(what) + ": " + gcry_strerror(err));
}

// libgcrypt is made ready once per process: no secure memory (nothing here
// asks for it), then told that initialisation is done.
void ensure_library() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!gcry_check_version("1.8.0")) throw std::runtime_error("libgcrypt is older than 1.8");
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

// Owners of libgcrypt's handles.
struct Mpi {
  gcry_mpi_t v = nullptr;
  Mpi() : v(gcry_mpi_new(0)) {}
  explicit Mpi(gcry_mpi_t m) : v(m) {}
  ~Mpi() { gcry_mpi_release(v); }
  Mpi(Mpi&& other) noexcept : v(std::exchange(other.v, nullptr)) {}
  Mpi(const Mpi&) = delete;
  Mpi& operator=(const Mpi&) = delete;
};
struct Point {
  gcry_mpi_point_t v = nullptr;
  Point() : v(gcry_mpi_point_new(0)) {}
  explicit Point(gcry_mpi_point_t p) : v(p) {}
  ~Point() { gcry_mpi_point_release(v); }
  Point(const Point&) = delete;
  Point& operator=(const Point&) = delete;
};
struct Context {
  gcry_ctx_t v = nullptr;
  ~Context() { gcry_ctx_release(v); }
};

Mpi unsigned_mpi(std::span<const std::uint8_t> bytes) {
  gcry_mpi_t m = nullptr;
  check(gcry_mpi_scan(&m, GCRYMPI_FMT_USG, bytes.data(), bytes.size(), nullptr), "reading a number");
  return Mpi(m);
}

// `m` as exactly `width` bytes, big-endian.
Bytes fixed_width(gcry_mpi_t m, std::size_t width) {
  Bytes out(width);
  std::size_t written = 0;
  unsigned char* buffer = nullptr;
  check(gcry_mpi_aprint(GCRYMPI_FMT_USG, &buffer, &written, m), "writing a number");
  const bool fits = written <= width;
  if (fits) std::copy(buffer, buffer + written, out.begin() + static_cast<std::ptrdiff_t>(width - written));
  gcry_free(buffer);
  if (!fits) throw std::runtime_error("a number wider than its field");
  // gcry_mpi_aprint writes zero as one zero byte, which the padding covers.
  return out;
}

void append_with_length(Bytes& out, std::span<const std::uint8_t> part) {
  std::uint64_t n = part.size();
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  out.insert(out.end(), part.begin(), part.end());
}

// The curve, its generator and order, and the RFC's M and N.
struct Group {
  Context ctx;
  Point G, M, N;
  Mpi n;

  explicit Group(gcry_ctx_t curve)
      : ctx{curve}, G(gcry_mpi_ec_get_point("g", curve, 1)), n(gcry_mpi_ec_get_mpi("n", curve, 1)) {
    decode("02886e2f97ace46e55ba9dd7242579f2993b64e16ef3dcab95afd497333d8fa12f", M);
    decode("03d8bbd6c639c62937b04d997f38c3770719c629d7014d49a24b4f98baa1292b49", N);
  }

  void decode(std::string_view hex, Point& into) const {
    const auto bytes = from_hex(hex);
    if (!bytes || !decode(*bytes, into)) throw std::runtime_error("a point of the group does not decode");
  }
  // A point of the group other than the identity, or false.
  bool decode(std::span<const std::uint8_t> bytes, Point& into) const {
    if (bytes.empty() || (bytes[0] != 0x04 && bytes[0] != 0x02 && bytes[0] != 0x03)) return false;
    Mpi value;
    gcry_mpi_set_opaque_copy(value.v, bytes.data(), static_cast<unsigned>(bytes.size() * 8));
    if (gcry_mpi_ec_decode_point(into.v, value.v, ctx.v)) return false;
    Mpi x, y;
    if (gcry_mpi_ec_get_affine(x.v, y.v, into.v, ctx.v)) return false;  // the identity
    return gcry_mpi_ec_curve_point(into.v, ctx.v) == 1;
  }
  // The uncompressed encoding (SEC 1) of a point other than the identity.
  Bytes encode(gcry_mpi_point_t p) const {
    Mpi x, y;
    if (gcry_mpi_ec_get_affine(x.v, y.v, p, ctx.v)) throw std::runtime_error("the identity has no encoding");
    Bytes out{0x04};
    const Bytes xs = fixed_width(x.v, 32), ys = fixed_width(y.v, 32);
    out.insert(out.end(), xs.begin(), xs.end());
    out.insert(out.end(), ys.begin(), ys.end());
    return out;
  }
  // A uniformly drawn scalar in [1, n): 48 random bytes reduced modulo n.
  Bytes random_scalar() const {
    for (;;) {
      const Bytes raw = random_bytes(48);
      Mpi wide = unsigned_mpi(raw);
      gcry_mpi_mod(wide.v, wide.v, n.v);
      if (gcry_mpi_cmp_ui(wide.v, 0) != 0) return fixed_width(wide.v, 32);
    }
  }
};

// w*M and (n - w)*N for A, w*N and (n - w)*M for B: what a side adds to its
// message and to the other's. They depend on the password alone, which
// changes seldom (the bridge signs many pages in with one PIN), so the last
// ones made are kept, per thread like the curve.
struct PasswordPoints {
  Spake2::Role role{};
  Bytes w;
  Point mine, minus_theirs;
};

// One per thread: libgcrypt's curve context keeps scratch values of its own.
const Group& group() {
  thread_local const Group g([] {
    ensure_library();
    gcry_ctx_t curve = nullptr;
    check(gcry_mpi_ec_new(&curve, nullptr, "NIST P-256"), "opening P-256");
    return curve;
  }());
  return g;
}
// A secret scalar as libgcrypt should multiply it: marked secure, which makes
// it take its constant-time path, and as k + n or k + 2n, whichever has 257
// bits, so that the length of the loop tells nothing of k.
Mpi secret_scalar(const Group& g, const Mpi& k) {
  Mpi out;
  gcry_mpi_set_flag(out.v, GCRYMPI_FLAG_SECURE);
  gcry_mpi_add(out.v, k.v, g.n.v);
  if (gcry_mpi_get_nbits(out.v) < 257) gcry_mpi_add(out.v, out.v, g.n.v);
  return out;
}
Mpi secret_scalar(const Group& g, const Bytes& k) { return secret_scalar(g, unsigned_mpi(k)); }

const PasswordPoints& password_points(Spake2::Role role, const Bytes& w) {
  thread_local PasswordPoints cached;
  if (cached.w == w && cached.role == role && !w.empty()) return cached;
  const auto& g = group();
  Mpi minus_w = unsigned_mpi(w);
  gcry_mpi_subm(minus_w.v, g.n.v, minus_w.v, g.n.v);
  gcry_mpi_ec_mul(cached.mine.v, secret_scalar(g, w).v, role == Spake2::Role::A ? g.M.v : g.N.v, g.ctx.v);
  gcry_mpi_ec_mul(cached.minus_theirs.v, secret_scalar(g, minus_w).v, role == Spake2::Role::A ? g.N.v : g.M.v,
                  g.ctx.v);
  cached.role = role;
  cached.w = w;
  return cached;
}

}  // namespace

Bytes password_scalar(std::string_view password) {
  const auto& g = group();
  const Bytes wide = hkdf_sha256(as_bytes(PROTOCOL_LABEL), as_bytes(password), as_bytes("password scalar"), 48);
  Mpi w = unsigned_mpi(wide);
  gcry_mpi_mod(w.v, w.v, g.n.v);
  return fixed_width(w.v, 32);
}

Spake2::Spake2(Role role, std::string_view id_a, std::string_view id_b, const Bytes& w, std::string_view aad,
               std::optional<Bytes> secret)
    : role_(role), id_a_(id_a), id_b_(id_b), aad_(aad), w_(w) {
  const auto& g = group();
  secret_ = secret ? std::move(*secret) : g.random_scalar();
  // pA = x*P + w*M, pB = y*P + w*N.
  Point xP, sum;
  gcry_mpi_ec_mul(xP.v, secret_scalar(g, secret_).v, g.G.v, g.ctx.v);
  gcry_mpi_ec_add(sum.v, xP.v, password_points(role_, w_).mine.v, g.ctx.v);
  message_ = g.encode(sum.v);
}

Spake2::~Spake2() {
  std::fill(secret_.begin(), secret_.end(), 0);
  std::fill(w_.begin(), w_.end(), 0);
}

std::optional<Keys> Spake2::finish(std::span<const std::uint8_t> peer_message) const {
  const auto& g = group();
  Point peer;
  if (peer_message.size() != 65 || !g.decode(peer_message, peer)) return std::nullopt;
  // K = x * (pB - w*N) for A, y * (pA - w*M) for B; the cofactor is 1.
  // libgcrypt subtracts no Weierstrass points: pB + (n - w)*N instead.
  Point diff, shared;
  gcry_mpi_ec_add(diff.v, peer.v, password_points(role_, w_).minus_theirs.v, g.ctx.v);
  gcry_mpi_ec_mul(shared.v, secret_scalar(g, secret_).v, diff.v, g.ctx.v);
  Mpi kx, ky;
  if (gcry_mpi_ec_get_affine(kx.v, ky.v, shared.v, g.ctx.v)) return std::nullopt;

  Keys keys;
  keys.K = g.encode(shared.v);
  const Bytes& pA = role_ == Role::A ? message_ : Bytes(peer_message.begin(), peer_message.end());
  const Bytes& pB = role_ == Role::B ? message_ : Bytes(peer_message.begin(), peer_message.end());
  Bytes& tt = keys.transcript;
  append_with_length(tt, as_bytes(id_a_));
  append_with_length(tt, as_bytes(id_b_));
  append_with_length(tt, pA);
  append_with_length(tt, pB);
  append_with_length(tt, keys.K);
  append_with_length(tt, w_);

  Bytes hash(32);
  gcry_md_hash_buffer(GCRY_MD_SHA256, hash.data(), tt.data(), tt.size());
  keys.Ke.assign(hash.begin(), hash.begin() + 16);
  keys.Ka.assign(hash.begin() + 16, hash.end());
  Bytes info(as_bytes("ConfirmationKeys").begin(), as_bytes("ConfirmationKeys").end());
  info.insert(info.end(), aad_.begin(), aad_.end());
  const Bytes kc = hkdf_sha256({}, keys.Ka, info, 32);
  keys.KcA.assign(kc.begin(), kc.begin() + 16);
  keys.KcB.assign(kc.begin() + 16, kc.end());
  keys.confirm_a = hmac_sha256(keys.KcA, tt);
  keys.confirm_b = hmac_sha256(keys.KcB, tt);
  return keys;
}

bool same_bytes(std::span<const std::uint8_t> got, std::span<const std::uint8_t> expected) {
  if (got.size() != expected.size()) return false;
  std::uint8_t diff = 0;
  for (std::size_t i = 0; i < got.size(); ++i) diff |= static_cast<std::uint8_t>(got[i] ^ expected[i]);
  return diff == 0;
}

Bytes hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  ensure_library();
  gcry_mac_hd_t h = nullptr;
  check(gcry_mac_open(&h, GCRY_MAC_HMAC_SHA256, 0, nullptr), "opening HMAC-SHA256");
  struct Close {
    gcry_mac_hd_t h;
    ~Close() { gcry_mac_close(h); }
  } close{h};
  // An empty key is HMAC's all-zero block; libgcrypt wants at least a byte.
  static const std::uint8_t zero = 0;
  check(gcry_mac_setkey(h, key.empty() ? &zero : key.data(), key.empty() ? 1 : key.size()), "HMAC key");
  check(gcry_mac_write(h, data.data(), data.size()), "HMAC data");
  Bytes out(32);
  std::size_t n = out.size();
  check(gcry_mac_read(h, out.data(), &n), "HMAC result");
  return out;
}

Bytes hkdf_sha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                  std::span<const std::uint8_t> info, std::size_t length) {
  if (length > 255 * 32) throw std::invalid_argument("HKDF output too long");
  // Extract, then expand: T(i) = HMAC(PRK, T(i-1) | info | i).
  const Bytes prk = hmac_sha256(salt, ikm);
  Bytes out, block;
  for (std::uint8_t i = 1; out.size() < length; ++i) {
    Bytes input = block;
    input.insert(input.end(), info.begin(), info.end());
    input.push_back(i);
    block = hmac_sha256(prk, input);
    out.insert(out.end(), block.begin(), block.end());
  }
  out.resize(length);
  return out;
}

TrafficKeys traffic_keys(const Bytes& Ke) {
  std::string label(PROTOCOL_LABEL);
  return {hkdf_sha256({}, Ke, as_bytes(label + " page to bridge"), 32),
          hkdf_sha256({}, Ke, as_bytes(label + " bridge to page"), 32)};
}

struct FrameSealer::Cipher {
  gcry_cipher_hd_t h = nullptr;
  ~Cipher() { gcry_cipher_close(h); }
};

FrameSealer::FrameSealer(const Bytes& key) : cipher_(std::make_unique<Cipher>()) {
  ensure_library();
  if (key.size() != 32) throw std::invalid_argument("a frame key is 32 bytes");
  check(gcry_cipher_open(&cipher_->h, GCRY_CIPHER_CHACHA20, GCRY_CIPHER_MODE_POLY1305, 0), "opening ChaCha20-Poly1305");
  check(gcry_cipher_setkey(cipher_->h, key.data(), key.size()), "frame key");
}

FrameSealer::~FrameSealer() = default;

std::array<std::uint8_t, 12> FrameSealer::next_nonce() {
  if (counter_ == UINT64_MAX) throw std::runtime_error("a sealed session has used every nonce");
  std::array<std::uint8_t, 12> nonce{};
  for (int i = 0; i < 8; ++i) nonce[11 - i] = static_cast<std::uint8_t>(counter_ >> (8 * i));
  ++counter_;
  return nonce;
}

Bytes FrameSealer::seal(std::string_view plaintext) {
  const auto nonce = next_nonce();
  check(gcry_cipher_reset(cipher_->h), "frame reset");
  check(gcry_cipher_setiv(cipher_->h, nonce.data(), nonce.size()), "frame nonce");
  Bytes frame(plaintext.size() + TAG_BYTES);
  check(gcry_cipher_final(cipher_->h), "frame final");
  check(gcry_cipher_encrypt(cipher_->h, frame.data(), plaintext.size(), plaintext.data(), plaintext.size()),
        "sealing a frame");
  check(gcry_cipher_gettag(cipher_->h, frame.data() + plaintext.size(), TAG_BYTES), "frame tag");
  return frame;
}

std::optional<std::string> FrameSealer::open(std::span<const std::uint8_t> frame) {
  if (broken_ || frame.size() < TAG_BYTES) {
    broken_ = true;
    return std::nullopt;
  }
  const auto nonce = next_nonce();
  const std::size_t n = frame.size() - TAG_BYTES;
  std::string plaintext(n, '\0');
  check(gcry_cipher_reset(cipher_->h), "frame reset");
  check(gcry_cipher_setiv(cipher_->h, nonce.data(), nonce.size()), "frame nonce");
  check(gcry_cipher_final(cipher_->h), "frame final");
  check(gcry_cipher_decrypt(cipher_->h, plaintext.data(), n, frame.data(), n), "opening a frame");
  if (gcry_cipher_checktag(cipher_->h, frame.data() + n, TAG_BYTES)) {
    broken_ = true;
    std::fill(plaintext.begin(), plaintext.end(), '\0');
    return std::nullopt;
  }
  return plaintext;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const auto b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::optional<Bytes> from_hex(std::string_view text) {
  if (text.size() % 2) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

Bytes random_bytes(std::size_t n) {
  ensure_library();
  Bytes out(n);
  gcry_randomize(out.data(), out.size(), GCRY_STRONG_RANDOM);
  return out;
}

}  // namespace kb::seal
