#pragma once

// QR codes read back the way a phone would: symbols as pictures decoded by
// zbarimg, and the half-block text of a terminal turned back into modules.

#include <filesystem>
#include <string>
#include <vector>

namespace kb::test {

// Module map: true for dark, rows from the top, without a quiet zone.
struct Modules {
  int size = 0;
  std::vector<bool> dark;
};

// Writes `m` as a binary PGM, 4 pixels a module, with a 4-module quiet zone.
void write_pgm(const Modules& m, const std::filesystem::path& file);

// What zbarimg reads from each symbol, one entry per symbol found, in the
// order of the pictures. The texts must hold no line break.
std::vector<std::string> zbar_decode(const std::vector<Modules>& symbols);

// Terminal text (two module rows a line in U+2580, U+2584, U+2588 and space,
// each line black on white and reset) back to modules, its quiet zone
// included. Throws when the text is not such a picture.
Modules from_terminal(const std::string& text);

}  // namespace kb::test
