#include "service/credentials.h"

#include <gtest/gtest.h>

#include <utility>

using namespace kb;

TEST(Base64, StandardVectorsWithPadding) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="},
  };
  for (const auto& [in, out] : vectors) EXPECT_EQ(base64_encode(in), out);
  EXPECT_EQ(generate_link_code("192.168.1.20", 8766, "04931377"), "OV#MTkyLjE2OC4xLjIwOjg3NjY6MDQ5MzEzNzc=");
  EXPECT_EQ(pairing_text("10.0.0.2", 0, "a b:c"), "10.0.0.2:0:a b:c");
}

TEST(Secrets, ComparisonAndGeneration) {
  EXPECT_TRUE(secrets_equal("01234567", "01234567"));
  EXPECT_FALSE(secrets_equal("01234568", "01234567"));
  EXPECT_FALSE(secrets_equal("0123456", "01234567"));
  EXPECT_FALSE(secrets_equal("012345670", "01234567"));
  EXPECT_FALSE(secrets_equal("", "01234567"));
  int leading_zero = 0;
  for (int i = 0; i < 200; ++i) {
    const auto s = generate_secret();
    ASSERT_EQ(s.size(), 8u);
    for (char c : s) ASSERT_TRUE(c >= '0' && c <= '9');
    leading_zero += s[0] == '0';
  }
  EXPECT_GT(leading_zero, 0);  // about 20 expected; zero would mean a biased first digit
}
