#pragma once

// Reed-Solomon error correction over GF(256), as the QR symbol uses it.

#include <cstdint>
#include <vector>

namespace kb::qr {

// The error correction codewords of one block: the remainder of the data
// polynomial times x^n divided by the generator (x - a^0)...(x - a^(n-1)).
std::vector<std::uint8_t> reed_solomon(const std::vector<std::uint8_t>& data, int n);

}  // namespace kb::qr
