#include "qr/reed_solomon.h"

#include <algorithm>
#include <array>

namespace kb::qr {
namespace {

// GF(256) with the field polynomial x^8 + x^4 + x^3 + x^2 + 1.
struct Field {
  std::array<std::uint8_t, 512> exp{};
  std::array<int, 256> log{};
  Field() {
    int v = 1;
    for (int i = 0; i < 255; ++i) {
      exp[i] = std::uint8_t(v);
      log[v] = i;
      v <<= 1;
      if (v & 0x100) v ^= 0x11D;
    }
    for (int i = 255; i < 512; ++i) exp[i] = exp[i - 255];
  }
  std::uint8_t mul(std::uint8_t a, std::uint8_t b) const { return (a && b) ? exp[log[a] + log[b]] : 0; }
};

const Field& field() {
  static const Field f;
  return f;
}

}  // namespace

std::vector<std::uint8_t> reed_solomon(const std::vector<std::uint8_t>& data, int n) {
  const Field& f = field();
  // Generator coefficients, highest power first, the leading 1 left out.
  std::vector<std::uint8_t> g = {1};
  for (int i = 0; i < n; ++i) {
    std::vector<std::uint8_t> next(g.size() + 1, 0);
    for (std::size_t j = 0; j < g.size(); ++j) {
      next[j] ^= g[j];                         // times x
      next[j + 1] ^= f.mul(g[j], f.exp[i]);    // times a^i
    }
    g = std::move(next);
  }
  const std::vector<std::uint8_t> gen(g.begin() + 1, g.end());
  std::vector<std::uint8_t> rem(n, 0);
  for (std::uint8_t d : data) {
    const std::uint8_t factor = d ^ rem[0];
    std::rotate(rem.begin(), rem.begin() + 1, rem.end());
    rem.back() = 0;
    for (int j = 0; j < n; ++j) rem[j] ^= f.mul(gen[j], factor);
  }
  return rem;
}

}  // namespace kb::qr
