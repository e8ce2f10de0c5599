#include "tests/support/qr_reading.h"
#include "tests/support/test_support.h"

#include <fstream>
#include <stdexcept>

namespace kb::test {

void write_pgm(const Modules& m, const std::filesystem::path& file) {
  constexpr int PX = 4, QUIET = 4;
  const int side = (m.size + 2 * QUIET) * PX;
  std::ofstream out(file, std::ios::binary);
  out << "P5\n" << side << " " << side << "\n255\n";
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const int mx = x / PX - QUIET, my = y / PX - QUIET;
      const bool dark = mx >= 0 && my >= 0 && mx < m.size && my < m.size && m.dark[std::size_t(my) * m.size + mx];
      out.put(dark ? char(0) : char(255));
    }
  }
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::vector<std::string> zbar_decode(const std::vector<Modules>& symbols) {
  TempDir dir;
  // QR codes only: a linear code reader may see a bar code in a big symbol.
  std::vector<std::string> argv = {KB_ZBARIMG, "--nodbus", "--raw", "-q", "-Sdisable", "-Sqrcode.enable"};
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    const auto file = dir / ("symbol" + std::to_string(i) + ".pgm");
    write_pgm(symbols[i], file);
    argv.push_back(file.string());
  }
  ChildProcess zbar({.argv = argv});
  if (!zbar.wait(120s)) throw std::runtime_error("zbarimg did not finish");
  std::vector<std::string> found;
  const std::string out = zbar.out();
  for (std::size_t start = 0; start < out.size();) {
    const std::size_t end = out.find('\n', start);
    found.push_back(out.substr(start, end - start));
    start = end == std::string::npos ? out.size() : end + 1;
  }
  return found;
}

// Each character holds two rows.
Modules from_terminal(const std::string& text) {
  static const std::string ESCAPE = "\x1b[30;47m", RESET = "\x1b[0m";
  static const std::string UPPER = "\xE2\x96\x80", LOWER = "\xE2\x96\x84", FULL = "\xE2\x96\x88";
  std::vector<std::vector<bool>> rows;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) throw std::runtime_error("the last line has no line break");
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.rfind(ESCAPE, 0) != 0 || line.size() < ESCAPE.size() + RESET.size() ||
        line.compare(line.size() - RESET.size(), RESET.size(), RESET) != 0)
      throw std::runtime_error("a line does not set black on white and reset: " + line);
    line = line.substr(ESCAPE.size(), line.size() - ESCAPE.size() - RESET.size());
    std::vector<bool> top, bottom;
    for (std::size_t i = 0; i < line.size();) {
      if (line[i] == ' ') {
        top.push_back(false), bottom.push_back(false), ++i;
        continue;
      }
      const std::string glyph = line.substr(i, 3);
      if (glyph != UPPER && glyph != LOWER && glyph != FULL) throw std::runtime_error("unexpected character in " + line);
      top.push_back(glyph != LOWER);
      bottom.push_back(glyph != UPPER);
      i += 3;
    }
    rows.push_back(top);
    rows.push_back(bottom);
  }
  Modules m{int(rows.empty() ? 0 : rows[0].size()), {}};
  for (int y = 0; y < m.size; ++y) {
    if (std::size_t(y) >= rows.size() || int(rows[y].size()) != m.size) throw std::runtime_error("the picture is not square");
    m.dark.insert(m.dark.end(), rows[y].begin(), rows[y].end());
  }
  for (std::size_t y = m.size; y < rows.size(); ++y)  // the half line below
    for (bool dark : rows[y]) if (dark) throw std::runtime_error("a dark module below the picture");
  return m;
}

}  // namespace kb::test
