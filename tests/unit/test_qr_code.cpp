// The QR encoder against two independent readings: zbarimg decodes its
// symbols (and their rendering as terminal text), and libqrencode builds the
// same symbol module for module when given the same version, level and mask.
#include "qr/qr_code.h"
#include "qr/qr_terminal.h"
#include "tests/support/qr_reading.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <qrencode.h>

#include <memory>

namespace kb::test {
namespace {

using qr::ErrorCorrection;

Modules modules_of(const qr::QrCode& code) {
  Modules m{code.size(), {}};
  for (int y = 0; y < code.size(); ++y)
    for (int x = 0; x < code.size(); ++x) m.dark.push_back(code.dark(x, y));
  return m;
}

void expect_decoded(const std::vector<std::string>& texts, const std::vector<Modules>& symbols) {
  const auto found = zbar_decode(symbols);
  for (std::size_t i = 0; i < std::max(texts.size(), found.size()); ++i)
    EXPECT_EQ(i < found.size() ? found[i] : "(nothing)", i < texts.size() ? texts[i] : "(nothing)") << "symbol " << i;
}

// Printable, varied bytes without line breaks.
std::string filler(std::size_t length, unsigned seed) {
  std::string s;
  for (std::size_t i = 0; i < length; ++i) s.push_back(char(' ' + (i * 37 + seed * 11 + i / 7) % 95));
  return s;
}

// Bytes one byte-mode segment holds at level M, by version.
constexpr int CAPACITY_M[41] = {0,    14,   26,   42,   62,   84,   106,  122,  152,  180,  213,  251,  287,  331,
                                362,  412,  450,  504,  560,  624,  666,  711,  779,  857,  911,  997,  1059, 1125,
                                1190, 1264, 1370, 1452, 1538, 1628, 1722, 1809, 1911, 1989, 2099, 2213, 2331};

TEST(QrEncoder, TakesTheSmallestVersionAtEveryBoundaryAndDecodes) {
  std::vector<std::string> texts;
  std::vector<Modules> symbols;
  for (int v = 1; v <= 40; ++v) {
    ASSERT_EQ(qr::byte_capacity(v, ErrorCorrection::M), CAPACITY_M[v]) << "version " << v;
    for (int extra : {0, 1}) {
      const std::string text = filler(std::size_t(CAPACITY_M[v] + extra), unsigned(v));
      if (v == 40 && extra) {
        EXPECT_THROW(qr::encode(text), qr::TooLong);
        continue;
      }
      const qr::QrCode code = qr::encode(text);
      ASSERT_EQ(code.version(), v + extra) << text.size() << " bytes";
      EXPECT_EQ(code.size(), 17 + 4 * code.version());
      EXPECT_EQ(code.level(), ErrorCorrection::M);
      texts.push_back(text);
      symbols.push_back(modules_of(code));
    }
  }
  expect_decoded(texts, symbols);
}

TEST(QrEncoder, PairingTextsDecode) {
  const std::vector<std::string> texts = {
      "192.168.1.20:8766:04931377",
      "http://192.168.1.20:8766/#pin=12345678",
      "10.0.0.7:65535:" + filler(300, 3),                              // a long admin password
      "192.168.1.20:8766:" + std::string(1200, 'x') + " end",          // a very long one, version 25
      "192.168.1.20:8766:mot de passe été ÄÖÜ ß 密码 パスワード 🔑",  // non-ASCII UTF-8
      "192.168.1.20:8766:\"quoted\" \\back\\ tab\there",
      "",
  };
  std::vector<std::string> decodable(texts.begin(), texts.end() - 1);  // zbar reports no empty symbol
  std::vector<Modules> symbols;
  for (const auto& text : decodable) symbols.push_back(modules_of(qr::encode(text)));
  // Every mask, asked for, in version 2 and in version 7, which carries the
  // version information.
  for (int version : {2, 7}) {
    for (int mask = 0; mask < 8; ++mask) {
      decodable.push_back(texts[0]);
      symbols.push_back(modules_of(qr::encode(texts[0], {.version = version, .mask = mask})));
    }
  }
  expect_decoded(decodable, symbols);
  EXPECT_EQ(qr::encode("").version(), 1);
}

TEST(QrEncoder, TextBeyondItsVersionIsRefusedWithAReason) {
  try {
    qr::encode(std::string(2332, 'k'));
    FAIL() << "no exception";
  } catch (const qr::TooLong& e) {
    EXPECT_STREQ(e.what(), "the text is too long for a QR code: 2332 bytes, at most 2331 fit at level M");
  }
  EXPECT_THROW(qr::encode(std::string(15, 'k'), {.version = 1}), qr::TooLong);
  EXPECT_EQ(qr::encode(std::string(14, 'k'), {.version = 3}).version(), 3);
  EXPECT_THROW(qr::encode("k", {.version = 41}), std::invalid_argument);
  EXPECT_THROW(qr::encode("k", {.mask = 8}), std::invalid_argument);
}

// libqrencode's symbol for `text` in one byte-mode segment.
Modules libqrencode(const std::string& text, int version, ErrorCorrection level) {
  static constexpr QRecLevel LEVELS[] = {QR_ECLEVEL_L, QR_ECLEVEL_M, QR_ECLEVEL_Q, QR_ECLEVEL_H};
  std::unique_ptr<QRinput, decltype(&QRinput_free)> input(QRinput_new2(version, LEVELS[int(level)]), &QRinput_free);
  if (!input || QRinput_append(input.get(), QR_MODE_8, int(text.size()),
                               reinterpret_cast<const unsigned char*>(text.data())) != 0)
    throw std::runtime_error("libqrencode refused the input");
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(QRcode_encodeInput(input.get()), &QRcode_free);
  if (!code) throw std::runtime_error("libqrencode could not encode");
  Modules m{code->width, {}};
  for (int i = 0; i < code->width * code->width; ++i) m.dark.push_back(code->data[i] & 1);
  return m;
}

TEST(QrEncoder, AgreesWithLibqrencodeModuleForModule) {
  // libqrencode picks the mask itself: ours, forced to each mask in turn, must
  // give its symbol for exactly one of them. Lengths vary so that symbols
  // come both full and with terminator and pad codewords.
  for (ErrorCorrection level : {ErrorCorrection::L, ErrorCorrection::M, ErrorCorrection::Q, ErrorCorrection::H}) {
    for (int v = 1; v <= 40; ++v) {
      const int capacity = qr::byte_capacity(v, level);
      const std::string text = filler(std::size_t(std::max(0, capacity - (v % 4) * 3)), unsigned(v));
      const Modules theirs = libqrencode(text, v, level);
      int matches = 0;
      for (int mask = 0; mask < 8; ++mask) {
        const qr::QrCode ours = qr::encode(text, {.level = level, .version = v, .mask = mask});
        ASSERT_EQ(ours.mask(), mask);
        const Modules m = modules_of(ours);
        ASSERT_EQ(m.size, theirs.size) << "version " << v;
        if (m.dark == theirs.dark) ++matches;
      }
      EXPECT_EQ(matches, 1) << "level " << int(level) << ", version " << v << ", " << text.size() << " bytes";
    }
  }
}

TEST(QrTerminalText, HalfBlocksInAFourModuleQuietZoneDecode) {
  const std::vector<std::string> texts = {"http://192.168.1.20:8766/#pin=12345678",
                                          "192.168.1.20:8766:" + filler(200, 9)};
  std::vector<Modules> symbols;
  for (const auto& text : texts) {
    const qr::QrCode code = qr::encode(text);
    const Modules shown = from_terminal(qr::terminal_text(code));
    const Modules expected = modules_of(code);
    ASSERT_EQ(shown.size, expected.size + 8);
    for (int y = 0; y < shown.size; ++y) {
      for (int x = 0; x < shown.size; ++x) {
        const bool inside = x >= 4 && y >= 4 && x < 4 + expected.size && y < 4 + expected.size;
        const bool dark = inside && expected.dark[std::size_t(y - 4) * expected.size + (x - 4)];
        ASSERT_EQ(shown.dark[std::size_t(y) * shown.size + x], dark) << x << "," << y;
      }
    }
    symbols.push_back(shown);
  }
  expect_decoded(texts, symbols);
}

}  // namespace
}  // namespace kb::test
