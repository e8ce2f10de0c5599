// SPAKE2 against RFC 9382's test vectors (P-256, SHA-256, HKDF, HMAC), the
// exchange between two sides with the right and the wrong password, and the
// sealed frames' refusal of anything but the next frame as it was sealed.
#include "seal/seal.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {
using namespace kb::seal;

Bytes hex(std::string_view text) {
  auto bytes = from_hex(text);
  EXPECT_TRUE(bytes) << text;
  return bytes.value_or(Bytes{});
}

struct Vector {
  const char *A, *B, *w, *x, *pA, *y, *pB, *K, *Ke, *Ka, *KcA, *KcB, *confirm_a, *confirm_b;
};

// RFC 9382, appendix B.
const Vector VECTORS[] = {
    {"server", "client", "2ee57912099d31560b3a44b1184b9b4866e904c49d12ac5042c97dca461b1a5f",
     "43dd0fd7215bdcb482879fca3220c6a968e66d70b1356cac18bb26c84a78d729",
     "04a56fa807caaa53a4d28dbb9853b9815c61a411118a6fe516a8798434751470f9010153ac33d0d5f2047ffdb1a3e42c9b4e6be662766e1eeb4116988ede5f912c",
     "dcb60106f276b02606d8ef0a328c02e4b629f84f89786af5befb0bc75b6e66be",
     "0406557e482bd03097ad0cbaa5df82115460d951e3451962f1eaf4367a420676d09857ccbc522686c83d1852abfa8ed6e4a1155cf8f1543ceca528afb591a1e0b7",
     "0412af7e89717850671913e6b469ace67bd90a4df8ce45c2af19010175e37eed69f75897996d539356e2fa6a406d528501f907e04d97515fbe83db277b715d3325",
     "0e0672dc86f8e45565d338b0540abe69", "15bdf72e2b35b5c9e5663168e960a91b", "00c12546835755c86d8c0db7851ae86f",
     "a9fa3406c3b781b93d804485430ca27a", "58ad4aa88e0b60d5061eb6b5dd93e80d9c4f00d127c65b3b35b1b5281fee38f0",
     "d3e2e547f1ae04f2dbdbf0fc4b79f8ecff2dff314b5d32fe9fcef2fb26dc459b"},
    {"", "client", "0548d8729f730589e579b0475a582c1608138ddf7054b73b5381c7e883e2efae",
     "403abbe3b1b4b9ba17e3032849759d723939a27a27b9d921c500edde18ed654b",
     "04a897b769e681c62ac1c2357319a3d363f610839c4477720d24cbe32f5fd85f44fb92ba966578c1b712be6962498834078262caa5b441ecfa9d4a9485720e918a",
     "903023b6598908936ea7c929bd761af6039577a9c3f9581064187c3049d87065",
     "04e0f816fd1c35e22065d5556215c097e799390d16661c386e0ecc84593974a61b881a8c82327687d0501862970c64565560cb5671f696048050ca66ca5f8cc7fc",
     "048f83ec9f6e4f87cc6f9dc740bdc2769725f923364f01c84148c049a39a735ebda82eac03e00112fd6a5710682767cff5361f7e819e53d8d3c3a2922e0d837aa6",
     "642f05c473c2cd79909f9a841e2f30a7", "0bf89b18180af97353ba198789c2b963", "c6be376fc7cd1301fd0a13adf3e7bffd",
     "b7243f4ae60440a49b3f8cab3c1fba07", "47d29e6666af1b7dd450d571233085d7a9866e4d49d2645e2df975489521232b",
     "3313c5cefc361d27fb16847a91c2a73b766ffa90a4839122a9b70a2f6bd1d6df"},
    {"server", "", "626e0cdc7b14c9db3e52a0b1b3a768c98e37852d5db30febe0497b14eae8c254",
     "07adb3db6bc623d3399726bfdbfd3d15a58ea776ab8a308b00392621291f9633",
     "04f88fb71c99bfffaea370966b7eb99cd4be0ff1a7d335caac4211c4afd855e2e15a873b298503ad8ba1d9cbb9a392d2ba309b48bfd7879aefd0f2cea6009763b0",
     "b6a4fc8dbb629d4ba51d6f91ed1532cf87adec98f25dd153a75accafafedec16",
     "040c269d6be017dccb15182ac6bfcd9e2a14de019dd587eaf4bdfd353f031101e7cca177f8eb362a6e83e7d5e729c0732e1b528879c086f39ba0f31a9661bd34db",
     "0445ee233b8ecb51ebd6e7da3f307e88a1616bae2166121221fdc0dadb986afaf3ec8a988dc9c626fa3b99f58a7ca7c9b844bb3e8dd9554aafc5b53813504c1cbe",
     "005184ff460da2ce59062c87733c299c", "3521297d736598fc0a1127600efa1afb", "f3da53604f0aeecea5a33be7bddf6edf",
     "9e3f86848736f159bd92b6e107ec6799", "bc9f9bbe99f26d0b2260e6456e05a86196a3307ec6663a18bf6ac825736533b2",
     "c2370e1bf813b086dff0d834e74425a06e6390f48f5411900276dcccc5a297ec"},
    {"", "", "7bf46c454b4c1b25799527d896508afd5fc62ef4ec59db1efb49113063d70cca",
     "8cef65df64bb2d0f83540c53632de911b5b24b3eab6cc74a97609fd659e95473",
     "04a65b367a3f613cf9f0654b1b28a1e3a8a40387956c8ba6063e8658563890f46ca1ef6a676598889fc28de2950ab8120b79a5ef1ea4c9f44bc98f585634b46d66",
     "d7a66f64074a84652d8d623a92e20c9675c61cb5b4f6a0063e4648a2fdc02d53",
     "04589f13218822710d98d8b2123a079041052d9941b9cf88c6617ddb2fcc0494662eea8ba6b64692dc318250030c6af045cb738bc81ba35b043c3dcb46adf6f58d",
     "041a3c03d51b452537ca2a1fea6110353c6d5ed483c4f0f86f4492ca3f378d40a994b4477f93c64d928edbbcd3e85a7c709b7ea73ee97986ce3d1438e135543772",
     "fc6374762ba5cf11f4b2caa08b2cd1b9", "907ae0e26e8d6234318d91583cd74c86", "5dbd2f477166b7fb6d61febbd77a5563",
     "7689b4654407a5faeffdc8f18359d8a3", "dfb4db8d48ae5a675963ea5e6c19d98d4ea028d8e898dad96ea19a80ade95dca",
     "d0f0609d1613138d354f7e95f19fb556bf52d751947241e8c7118df5ef0ae175"},
};

class Rfc9382 : public testing::TestWithParam<Vector> {};

TEST_P(Rfc9382, BothSidesReachTheVectorsKeys) {
  const Vector& v = GetParam();
  Spake2 a(Spake2::Role::A, v.A, v.B, hex(v.w), "", hex(v.x));
  Spake2 b(Spake2::Role::B, v.A, v.B, hex(v.w), "", hex(v.y));
  EXPECT_EQ(to_hex(a.message()), v.pA);
  EXPECT_EQ(to_hex(b.message()), v.pB);
  const auto from_a = a.finish(b.message());
  const auto from_b = b.finish(a.message());
  ASSERT_TRUE(from_a && from_b);
  for (const Keys* keys : {&*from_a, &*from_b}) {
    EXPECT_EQ(to_hex(keys->K), v.K);
    EXPECT_EQ(to_hex(keys->Ke), v.Ke);
    EXPECT_EQ(to_hex(keys->Ka), v.Ka);
    EXPECT_EQ(to_hex(keys->KcA), v.KcA);
    EXPECT_EQ(to_hex(keys->KcB), v.KcB);
    EXPECT_EQ(to_hex(keys->confirm_a), v.confirm_a);
    EXPECT_EQ(to_hex(keys->confirm_b), v.confirm_b);
  }
}

INSTANTIATE_TEST_SUITE_P(AppendixB, Rfc9382, testing::ValuesIn(VECTORS));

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
