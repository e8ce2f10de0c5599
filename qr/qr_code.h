#pragma once

// A QR code encoder: byte mode, versions 1 to 40, the four error correction
// levels, the mask chosen by the symbol's penalty score unless one is asked
// for. No toolkit and no system header: every front-end and the headless
// program use it.

#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace kb::qr {

enum class ErrorCorrection { L, M, Q, H };

// The text does not fit the version asked for, or no version at all.
class TooLong : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Options {
  ErrorCorrection level = ErrorCorrection::M;
  int version = 0;  // 1 to 40; 0: the smallest that holds the bytes
  int mask = -1;    // 0 to 7; -1: the one with the lowest penalty score
};

// One symbol, without its quiet zone.
class QrCode {
 public:
  int version() const { return version_; }
  int size() const { return size_; }  // modules per side: 17 + 4 * version
  int mask() const { return mask_; }
  ErrorCorrection level() const { return level_; }
  // x is the column, y the row, both from the top left, 0 to size() - 1.
  bool dark(int x, int y) const { return modules_[static_cast<std::size_t>(y) * size_ + x] != 0; }

 private:
  friend QrCode encode(std::string_view, const Options&);
  int version_ = 0, size_ = 0, mask_ = 0;
  ErrorCorrection level_ = ErrorCorrection::M;
  std::vector<std::uint8_t> modules_;  // 1 for dark, row by row
};

// Encodes `bytes` in one byte-mode segment. Throws TooLong when they do not
// fit (version 40 at level M holds 2331 bytes), std::invalid_argument for a
// version or mask out of range.
QrCode encode(std::string_view bytes, const Options& options = {});

// How many bytes one byte-mode segment can carry in `version` at `level`.
int byte_capacity(int version, ErrorCorrection level);

}  // namespace kb::qr
