#include "qr/qr_code.h"

#include "qr/qr_tables.h"
#include "qr/reed_solomon.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

namespace kb::qr {
namespace {

constexpr int MIN_VERSION = 1, MAX_VERSION = 40;

int level_index(ErrorCorrection level) { return static_cast<int>(level); }

int side(int version) { return 17 + 4 * version; }

// Remainder of `value` << `check_bits` divided by `generator` (of degree
// `check_bits`), polynomials over GF(2): the BCH check bits.
unsigned bch_remainder(unsigned value, unsigned generator, int check_bits) {
  unsigned r = value << check_bits;
  for (int bit = 31; bit >= check_bits; --bit) {
    if (r & (1u << bit)) r ^= generator << (bit - check_bits);
  }
  return r;
}

unsigned format_bits(ErrorCorrection level, int mask) {
  const unsigned data = (LEVEL_BITS[level_index(level)] << 3) | unsigned(mask);
  return ((data << 10) | bch_remainder(data, 0x537, 10)) ^ 0x5412;
}

unsigned version_bits(int version) { return (unsigned(version) << 12) | bch_remainder(unsigned(version), 0x1F25, 12); }

// The module grid while it is built: colour, and whether a module belongs to
// a function pattern (or the format and version areas) and so takes no data.
struct Grid {
  int size = 0;
  std::vector<std::uint8_t> dark, function;

  explicit Grid(int n) : size(n), dark(std::size_t(n) * n, 0), function(std::size_t(n) * n, 0) {}
  std::size_t at(int x, int y) const { return std::size_t(y) * size + x; }
  void set(int x, int y, bool is_dark) {
    dark[at(x, y)] = is_dark;
    function[at(x, y)] = 1;
  }
};

// Finder pattern centred on (cx, cy) with its light separator around it.
void add_finder(Grid& g, int cx, int cy) {
  for (int dy = -4; dy <= 4; ++dy) {
    for (int dx = -4; dx <= 4; ++dx) {
      const int x = cx + dx, y = cy + dy;
      if (x < 0 || y < 0 || x >= g.size || y >= g.size) continue;
      const int ring = std::max(std::abs(dx), std::abs(dy));
      g.set(x, y, ring <= 1 || ring == 3);
    }
  }
}

void add_alignment(Grid& g, int cx, int cy) {
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) g.set(cx + dx, cy + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
}

// Where bit i (0 the least significant) of the format information goes: the
// copy beside the top left finder, then the copy split between the other two.
void add_format(Grid& g, unsigned bits) {
  const int n = g.size;
  for (int i = 0; i < 15; ++i) {
    const bool b = (bits >> i) & 1;
    // Top left: down column 8 (skipping the timing row), then left along row 8.
    if (i < 6) g.set(8, i, b);
    else if (i < 8) g.set(8, i + 1, b);
    else if (i == 8) g.set(7, 8, b);
    else g.set(14 - i, 8, b);
    // Row 8 from the right edge, then column 8 down to the bottom edge.
    if (i < 8) g.set(n - 1 - i, 8, b);
    else g.set(8, n - 15 + i, b);
  }
  g.set(8, n - 8, true);  // the module that is always dark
}

void add_version(Grid& g, int version) {
  if (version < 7) return;
  const unsigned bits = version_bits(version);
  for (int i = 0; i < 18; ++i) {
    const bool b = (bits >> i) & 1;
    const int a = i / 3, c = g.size - 11 + i % 3;
    g.set(c, a, b);  // above the top right finder
    g.set(a, c, b);  // beside the bottom left finder
  }
}

Grid function_patterns(int version) {
  Grid g(side(version));
  const int n = g.size;
  for (int i = 0; i < n; ++i) {
    g.set(6, i, i % 2 == 0);
    g.set(i, 6, i % 2 == 0);
  }
  add_finder(g, 3, 3);
  add_finder(g, n - 4, 3);
  add_finder(g, 3, n - 4);
  const auto& centres = ALIGNMENT[version];
  for (std::uint8_t cy : centres) {
    for (std::uint8_t cx : centres) {
      if (!cx || !cy) continue;
      const bool on_finder = (cx == 6 && cy == 6) || (cx == 6 && cy == n - 7) || (cx == n - 7 && cy == 6);
      if (!on_finder) add_alignment(g, cx, cy);
    }
  }
  add_format(g, 0);  // reserves the area; the real bits come with the mask
  add_version(g, version);
  return g;
}

// Modules left for data and error correction codewords, by version.
int data_modules(int version) {
  static const std::array<int, 41> counts = [] {
    std::array<int, 41> c{};
    for (int v = MIN_VERSION; v <= MAX_VERSION; ++v) {
      const Grid g = function_patterns(v);
      c[v] = int(std::count(g.function.begin(), g.function.end(), 0));
    }
    return c;
  }();
  return counts[version];
}

int total_codewords(int version) { return data_modules(version) / 8; }

int data_codewords(int version, ErrorCorrection level) {
  const int l = level_index(level);
  return total_codewords(version) - EC_PER_BLOCK[l][version] * BLOCKS[l][version];
}

int count_bits(int version) { return version <= 9 ? 8 : 16; }

bool masked(int mask, int x, int y) {
  const int i = y, j = x;
  switch (mask) {
    case 0: return (i + j) % 2 == 0;
    case 1: return i % 2 == 0;
    case 2: return j % 3 == 0;
    case 3: return (i + j) % 3 == 0;
    case 4: return (i / 2 + j / 3) % 2 == 0;
    case 5: return (i * j) % 2 + (i * j) % 3 == 0;
    case 6: return ((i * j) % 2 + (i * j) % 3) % 2 == 0;
    default: return ((i + j) % 2 + (i * j) % 3) % 2 == 0;
  }
}

// Penalty of one row or column for runs of one colour and for the finder-like
// pattern dark-light-dark-light-dark in the ratio 1:1:3:1:1 with a light
// stretch four times as wide on either side (the quiet zone counts as light).
long line_penalty(const std::vector<std::uint8_t>& line) {
  std::vector<int> runs;  // lengths; colours alternate, runs[0] has line[0]'s
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (i == 0 || line[i] != line[i - 1]) runs.push_back(0);
    ++runs.back();
  }
  long score = 0;
  for (int r : runs)
    if (r >= 5) score += 3 + (r - 5);
  const bool first_dark = line[0] != 0;
  const int count = int(runs.size());
  for (int i = 2; i + 2 < count; ++i) {
    const bool dark = ((i % 2 == 0) == first_dark);
    if (!dark || runs[i] % 3 != 0) continue;
    const int u = runs[i] / 3;
    if (runs[i - 2] != u || runs[i - 1] != u || runs[i + 1] != u || runs[i + 2] != u) continue;
    const bool light_before = i - 3 < 0 || runs[i - 3] >= 4 * u;
    const bool light_after = i + 3 >= count || runs[i + 3] >= 4 * u;
    if (light_before || light_after) score += 40;
  }
  return score;
}

long penalty(const Grid& g) {
  const int n = g.size;
  long score = 0;
  std::vector<std::uint8_t> row(n), column(n);
  for (int a = 0; a < n; ++a) {
    for (int b = 0; b < n; ++b) {
      row[b] = g.dark[g.at(b, a)];
      column[b] = g.dark[g.at(a, b)];
    }
    score += line_penalty(row) + line_penalty(column);
  }
  for (int y = 0; y + 1 < n; ++y) {
    for (int x = 0; x + 1 < n; ++x) {
      const auto c = g.dark[g.at(x, y)];
      if (c == g.dark[g.at(x + 1, y)] && c == g.dark[g.at(x, y + 1)] && c == g.dark[g.at(x + 1, y + 1)]) score += 3;
    }
  }
  const long total = long(n) * n;
  const long dark = std::count(g.dark.begin(), g.dark.end(), 1);
  score += 10 * (std::labs(dark * 100 - total * 50) / (total * 5));
  return score;
}

// The data codewords: mode, count, the bytes, terminator and padding.
std::vector<std::uint8_t> data_stream(std::string_view bytes, int version, ErrorCorrection level) {
  const std::size_t capacity_bits = std::size_t(data_codewords(version, level)) * 8;
  std::vector<bool> bits;
  auto append = [&](unsigned value, int width) {
    for (int i = width - 1; i >= 0; --i) bits.push_back((value >> i) & 1);
  };
  append(0b0100, 4);
  append(unsigned(bytes.size()), count_bits(version));
  for (unsigned char c : bytes) append(c, 8);
  append(0, int(std::min<std::size_t>(4, capacity_bits - bits.size())));
  while (bits.size() % 8) bits.push_back(false);
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < bits.size(); i += 8) {
    unsigned v = 0;
    for (std::size_t k = 0; k < 8; ++k) v = (v << 1) | unsigned(bits[i + k]);
    out.push_back(std::uint8_t(v));
  }
  for (bool even = true; out.size() * 8 < capacity_bits; even = !even) out.push_back(even ? 0xEC : 0x11);
  return out;
}

// Splits the data into blocks, adds each block's error correction and
// interleaves: the first codeword of every block, then the second, and so on;
// the error correction codewords the same way after all data codewords.
std::vector<std::uint8_t> interleaved(const std::vector<std::uint8_t>& data, int version, ErrorCorrection level) {
  const int l = level_index(level);
  const int blocks = BLOCKS[l][version], ec = EC_PER_BLOCK[l][version];
  const int short_length = int(data.size()) / blocks, long_blocks = int(data.size()) % blocks;
  std::vector<std::vector<std::uint8_t>> data_blocks, ec_blocks;
  std::size_t pos = 0;
  for (int b = 0; b < blocks; ++b) {
    const int length = short_length + (b >= blocks - long_blocks ? 1 : 0);
    data_blocks.emplace_back(data.begin() + std::ptrdiff_t(pos), data.begin() + std::ptrdiff_t(pos + length));
    pos += std::size_t(length);
    ec_blocks.push_back(reed_solomon(data_blocks.back(), ec));
  }
  std::vector<std::uint8_t> out;
  for (int i = 0; i <= short_length; ++i)
    for (const auto& block : data_blocks)
      if (i < int(block.size())) out.push_back(block[i]);
  for (int i = 0; i < ec; ++i)
    for (const auto& block : ec_blocks) out.push_back(block[i]);
  return out;
}

// Fills the data area in two-module columns from the bottom right, up and
// down in turn, stepping over the vertical timing pattern.
void place(Grid& g, const std::vector<std::uint8_t>& codewords) {
  const int n = g.size;
  const std::size_t total_bits = codewords.size() * 8;
  std::size_t bit = 0;
  bool upward = true;
  for (int right = n - 1; right >= 1; right -= 2) {
    if (right == 6) right = 5;
    for (int step = 0; step < n; ++step) {
      const int y = upward ? n - 1 - step : step;
      for (int x = right; x >= right - 1; --x) {
        if (g.function[g.at(x, y)]) continue;
        const bool b = bit < total_bits && ((codewords[bit / 8] >> (7 - bit % 8)) & 1);
        g.dark[g.at(x, y)] = b;
        ++bit;
      }
    }
    upward = !upward;
  }
}

Grid with_mask(const Grid& unmasked, ErrorCorrection level, int mask) {
  Grid g = unmasked;
  for (int y = 0; y < g.size; ++y)
    for (int x = 0; x < g.size; ++x)
      if (!g.function[g.at(x, y)] && masked(mask, x, y)) g.dark[g.at(x, y)] ^= 1;
  add_format(g, format_bits(level, mask));
  return g;
}

const char* level_name(ErrorCorrection level) {
  static constexpr const char* NAMES[] = {"L", "M", "Q", "H"};
  return NAMES[level_index(level)];
}

}  // namespace

int byte_capacity(int version, ErrorCorrection level) {
  if (version < MIN_VERSION || version > MAX_VERSION) throw std::invalid_argument("QR version out of range");
  return (data_codewords(version, level) * 8 - 4 - count_bits(version)) / 8;
}

QrCode encode(std::string_view bytes, const Options& options) {
  if (options.version != 0 && (options.version < MIN_VERSION || options.version > MAX_VERSION))
    throw std::invalid_argument("QR version " + std::to_string(options.version) + " is not between 1 and 40");
  if (options.mask < -1 || options.mask > 7)
    throw std::invalid_argument("QR mask " + std::to_string(options.mask) + " is not between 0 and 7");
  int version = options.version;
  if (version == 0) {
    for (int v = MIN_VERSION; v <= MAX_VERSION && version == 0; ++v)
      if (bytes.size() <= std::size_t(byte_capacity(v, options.level))) version = v;
    if (version == 0)
      throw TooLong("the text is too long for a QR code: " + std::to_string(bytes.size()) +
                    " bytes, at most " + std::to_string(byte_capacity(MAX_VERSION, options.level)) +
                    " fit at level " + level_name(options.level));
  } else if (bytes.size() > std::size_t(byte_capacity(version, options.level))) {
    throw TooLong("the text does not fit QR version " + std::to_string(version) + " at level " +
                  level_name(options.level) + ": " + std::to_string(bytes.size()) + " bytes, at most " +
                  std::to_string(byte_capacity(version, options.level)));
  }
  Grid grid = function_patterns(version);
  place(grid, interleaved(data_stream(bytes, version, options.level), version, options.level));

  int mask = options.mask;
  Grid best = grid;
  if (mask >= 0) {
    best = with_mask(grid, options.level, mask);
  } else {
    long lowest = 0;
    for (int m = 0; m < 8; ++m) {
      Grid candidate = with_mask(grid, options.level, m);
      const long score = penalty(candidate);
      if (mask < 0 || score < lowest) {
        lowest = score;
        mask = m;
        best = std::move(candidate);
      }
    }
  }
  QrCode code;
  code.version_ = version;
  code.size_ = best.size;
  code.mask_ = mask;
  code.level_ = options.level;
  code.modules_ = std::move(best.dark);
  return code;
}

}  // namespace kb::qr
