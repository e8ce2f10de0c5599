// SPAKE2 against RFC 9382's test vectors (P-256, SHA-256, HKDF, HMAC), the
// exchange between two sides with the right and the wrong password, and the
// sealed frames' refusal of anything but the next frame as it was sealed.
#include "seal/seal.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include <functional>
#include <string>

namespace {
using namespace kb::seal;

Bytes hex(std::string_view text) {
  auto bytes = from_hex(text);
  EXPECT_TRUE(bytes) << text;
  return bytes.value_or(Bytes{});
}

// Test data beside the tests, shared with the page's tests.
boost::json::value data_file(const char* name) {
  std::ifstream in(std::string(KB_SOURCE_DIR) + "/tests/data/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return boost::json::parse(text.str());
}
std::string text(const boost::json::value& v, const char* key) { return std::string(v.at(key).as_string()); }

// RFC 9382, appendix B.
class Rfc9382 : public testing::TestWithParam<boost::json::value> {};

TEST_P(Rfc9382, BothSidesReachTheVectorsKeys) {
  const auto& v = GetParam();
  const auto w = hex(text(v, "w"));
  Spake2 a(Spake2::Role::A, text(v, "A"), text(v, "B"), w, "", hex(text(v, "x")));
  Spake2 b(Spake2::Role::B, text(v, "A"), text(v, "B"), w, "", hex(text(v, "y")));
  EXPECT_EQ(to_hex(a.message()), text(v, "pA"));
  EXPECT_EQ(to_hex(b.message()), text(v, "pB"));
  const auto from_a = a.finish(b.message());
  const auto from_b = b.finish(a.message());
  ASSERT_TRUE(from_a && from_b);
  for (const Keys* keys : {&*from_a, &*from_b}) {
    EXPECT_EQ(to_hex(keys->K), text(v, "K"));
    EXPECT_EQ(to_hex(keys->Ke), text(v, "Ke"));
    EXPECT_EQ(to_hex(keys->Ka), text(v, "Ka"));
    EXPECT_EQ(to_hex(keys->KcA), text(v, "KcA"));
    EXPECT_EQ(to_hex(keys->KcB), text(v, "KcB"));
    EXPECT_EQ(to_hex(keys->confirm_a), text(v, "confirm_a"));
    EXPECT_EQ(to_hex(keys->confirm_b), text(v, "confirm_b"));
  }
}

INSTANTIATE_TEST_SUITE_P(AppendixB, Rfc9382, testing::ValuesIn([] {
                           const auto all = data_file("rfc9382-vectors.json").at("vectors").as_array();
                           return std::vector<boost::json::value>(all.begin(), all.end());
                         }()));

// What the page's code computes (tests/web/seal.test.mjs checks the same
// answers): the password scalar, the traffic keys and sealed frames agree.
TEST(PageAgreement, PasswordScalarsTrafficKeysAndFrames) {
  const auto answers = data_file("sealed-session-answers.json");
  for (const auto& [password, w] : answers.at("password_scalars").as_object()) {
    EXPECT_EQ(to_hex(password_scalar(std::string(password))), std::string(w.as_string())) << password;
  }
  const auto& traffic = answers.at("traffic");
  const auto keys = traffic_keys(hex(text(traffic, "Ke")));
  EXPECT_EQ(to_hex(keys.page_to_bridge), text(traffic, "page_to_bridge"));
  EXPECT_EQ(to_hex(keys.bridge_to_page), text(traffic, "bridge_to_page"));
  FrameSealer out(hex(text(answers, "frame_key"))), in(hex(text(answers, "frame_key")));
  for (const auto& f : answers.at("frames").as_array()) {
    EXPECT_EQ(to_hex(out.seal(text(f, "text"))), text(f, "frame"));
    EXPECT_EQ(in.open(hex(text(f, "frame"))), text(f, "text"));
  }
}

TEST(Hkdf, Rfc5869CasesOneAndThree) {
  const Bytes ikm(22, 0x0b);
  EXPECT_EQ(to_hex(hkdf_sha256(hex("000102030405060708090a0b0c"), ikm, hex("f0f1f2f3f4f5f6f7f8f9"), 42)),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  EXPECT_EQ(to_hex(hkdf_sha256({}, ikm, {}, 42)),
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

// Two sides of one exchange with these passwords; the keys each side ends
// with, when both messages are points.
std::pair<Keys, Keys> exchange(std::string_view page_password, std::string_view bridge_password,
                               std::string_view aad = PROTOCOL_LABEL) {
  Spake2 a(Spake2::Role::A, "page", BRIDGE_IDENTITY, password_scalar(page_password), aad);
  Spake2 b(Spake2::Role::B, "page", BRIDGE_IDENTITY, password_scalar(bridge_password), aad);
  auto ka = a.finish(b.message());
  auto kb = b.finish(a.message());
  EXPECT_TRUE(ka && kb);
  return {ka.value_or(Keys{}), kb.value_or(Keys{})};
}

TEST(Spake2, TheSamePasswordGivesBothSidesOneKeyAndConfirmations) {
  const auto [a, b] = exchange("04718263", "04718263");
  EXPECT_EQ(a.Ke, b.Ke);
  EXPECT_TRUE(same_bytes(a.confirm_b, b.confirm_b));  // the page accepts the bridge
  EXPECT_TRUE(same_bytes(b.confirm_a, a.confirm_a));  // and the bridge the page
}

TEST(Spake2, AWrongPasswordGivesNoSharedKeyAndFailsBothConfirmations) {
  for (const auto& wrong : {"04718264", "", "04718263 ", "admin password"}) {
    const auto [a, b] = exchange(wrong, "04718263");
    EXPECT_NE(a.Ke, b.Ke) << wrong;
    EXPECT_FALSE(same_bytes(a.confirm_b, b.confirm_b)) << wrong;
    EXPECT_FALSE(same_bytes(b.confirm_a, a.confirm_a)) << wrong;
  }
}

TEST(Spake2, ADifferentProtocolLabelGivesOtherConfirmations) {
  Spake2 a(Spake2::Role::A, "page", BRIDGE_IDENTITY, password_scalar("1"), "label v1");
  Spake2 b(Spake2::Role::B, "page", BRIDGE_IDENTITY, password_scalar("1"), "label v2");
  const auto ka = a.finish(b.message()), kb = b.finish(a.message());
  ASSERT_TRUE(ka && kb);
  EXPECT_EQ(ka->Ke, kb->Ke);  // the transcript is the same...
  EXPECT_FALSE(same_bytes(ka->confirm_a, kb->confirm_a));  // ...but the confirmations bind the label
}

TEST(Spake2, MessagesThatAreNoPointOfTheGroupAreRefused) {
  Spake2 b(Spake2::Role::B, "page", BRIDGE_IDENTITY, password_scalar("04718263"), PROTOCOL_LABEL);
  Bytes off_curve = b.message();
  off_curve[64] ^= 1;
  Bytes compressed(b.message().begin(), b.message().begin() + 33);
  compressed[0] = 0x02;
  const Bytes cases[] = {{}, Bytes(65, 0), off_curve, compressed, Bytes{0x00}, Bytes(66, 4)};
  for (const auto& message : cases) EXPECT_FALSE(b.finish(message)) << to_hex(message);
}

TEST(Spake2, EachRunDrawsAFreshMessage) {
  const Bytes w = password_scalar("04718263");
  Spake2 one(Spake2::Role::A, "page", BRIDGE_IDENTITY, w, PROTOCOL_LABEL);
  Spake2 two(Spake2::Role::A, "page", BRIDGE_IDENTITY, w, PROTOCOL_LABEL);
  EXPECT_NE(one.message(), two.message());
}

TEST(PasswordScalar, IsAFixedWidthValueThatDependsOnEveryCharacter) {
  EXPECT_EQ(password_scalar("04718263").size(), 32u);
  EXPECT_EQ(password_scalar("04718263"), password_scalar("04718263"));
  EXPECT_NE(password_scalar("04718263"), password_scalar("04718262"));
  EXPECT_NE(password_scalar("04718263"), password_scalar("4718263"));
}

// A sealer and an opener with one key, as the two ends of one direction.
struct Direction {
  Bytes key = random_bytes(32);
  FrameSealer out{key}, in{key};
};

TEST(Frames, OpenInOrderAndHideTheText) {
  Direction d;
  const std::string texts[] = {"{\"type\":\"MOUSE_MOVE\",\"dx\":3,\"dy\":4}", "", std::string(70000, 'x')};
  for (const auto& text : texts) {
    const Bytes frame = d.out.seal(text);
    EXPECT_EQ(frame.size(), text.size() + FrameSealer::TAG_BYTES);
    if (text.size() > 8) {
      EXPECT_EQ(std::string(frame.begin(), frame.end()).find(text.substr(0, 8)), std::string::npos);
    }
    EXPECT_EQ(d.in.open(frame), text);
  }
}

TEST(Frames, TheSameTextSealsDifferentlyEachTime) {
  Direction d;
  EXPECT_NE(d.out.seal("same"), d.out.seal("same"));
}

// Each case hands the opener something other than the next frame; that
// fails, and so does everything after it, the right frames included.
TEST(Frames, ReplayedReorderedDroppedTamperedOrForeignFramesFailAndBreakTheDirection) {
  struct Case {
    const char* name;
    std::function<Bytes(Direction&, const Bytes& first, const Bytes& second)> bad;
  };
  const Case cases[] = {
      {"replayed", [](Direction& d, const Bytes& first, const Bytes&) {
         EXPECT_TRUE(d.in.open(first));
         return first;
       }},
      {"reordered", [](Direction&, const Bytes&, const Bytes& second) { return second; }},
      {"tampered", [](Direction&, const Bytes& first, const Bytes&) {
         Bytes t = first;
         t[1] ^= 0x20;
         return t;
       }},
      {"tag changed", [](Direction&, const Bytes& first, const Bytes&) {
         Bytes t = first;
         t.back() ^= 1;
         return t;
       }},
      {"cut short", [](Direction&, const Bytes& first, const Bytes&) { return Bytes(first.begin(), first.begin() + 10); }},
      {"other key", [](Direction&, const Bytes&, const Bytes&) { return FrameSealer(random_bytes(32)).seal("hello"); }},
  };
  for (const auto& c : cases) {
    Direction d;
    const Bytes first = d.out.seal("hello"), second = d.out.seal("world");
    EXPECT_FALSE(d.in.open(c.bad(d, first, second))) << c.name;
    EXPECT_FALSE(d.in.open(first)) << c.name;
    EXPECT_FALSE(d.in.open(second)) << c.name;
  }
}

TEST(Frames, TrafficKeysDifferPerDirectionAndSession) {
  const Bytes ke = random_bytes(16);
  const auto keys = traffic_keys(ke);
  EXPECT_EQ(keys.page_to_bridge.size(), 32u);
  EXPECT_NE(keys.page_to_bridge, keys.bridge_to_page);
  EXPECT_NE(traffic_keys(random_bytes(16)).page_to_bridge, keys.page_to_bridge);
  // A frame the bridge sealed does not open as one of the page's.
  FrameSealer bridge(keys.bridge_to_page), as_page(keys.page_to_bridge);
  EXPECT_FALSE(as_page.open(bridge.seal("reflected")));
}

TEST(Hex, RoundTripsAndRefusesWhatIsNotHex) {
  const Bytes all = {0x00, 0x7f, 0x80, 0xff};
  EXPECT_EQ(to_hex(all), "007f80ff");
  EXPECT_EQ(from_hex("007F80ff"), all);
  for (const auto* bad : {"0", "0g", "zz", " 00"}) EXPECT_FALSE(from_hex(bad)) << bad;
}

}  // namespace
