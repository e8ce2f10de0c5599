#include "service/control_protocol.h"
#include "service/json_text.h"
#include "service/message_members.h"
#include "service/reply_writer.h"
#include "service/text.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace json = boost::json;
using namespace kb;

TEST(ReplyWriter, SeparatorsOrderAndEscapes) {
  EXPECT_EQ(protocol::write_reply({{"type", "AUTH_RESPONSE"}, {"status", "SUCCESS"}}),
            R"({"type": "AUTH_RESPONSE", "status": "SUCCESS"})");
  EXPECT_EQ(protocol::write_reply({{"type", "AUTH_RESPONSE"}, {"status", "FAIL"}, {"message", "Incorrect secret"}}),
            R"({"type": "AUTH_RESPONSE", "status": "FAIL", "message": "Incorrect secret"})");
  struct Case {
    json::value value;
    const char* written;
  };
  const Case cases[] = {
      {"h\u00e9llo \u20ac", R"("h\u00e9llo \u20ac")"},
      {"\xF0\x9F\x98\x80", R"("\ud83d\ude00")"},  // beyond the BMP: a surrogate pair
      {"a\xff", R"("a\ufffd")"},  // a stray byte, which the JSON reader never lets through
      {"q\"b\\s/\n\r\t\b\f\x01\x7f", "\"q\\\"b\\\\s/\\n\\r\\t\\b\\f\\u0001\x7f\""},
      {"\"at both ends\\", R"("\"at both ends\\")"},
      {"", R"("")"},
      {json::parse(R"([1, "a", null, true, {"k": [2.5]}])"), R"([1, "a", null, true, {"k": [2.5]}])"},
      {json::parse("12345678901234567890"), "12345678901234567890"},
      {-7, "-7"},
  };
  for (const auto& c : cases) {
    const std::string expected = std::string(R"({"action": )") + c.written + "}";
    EXPECT_EQ(protocol::write_reply({{"action", c.value}}), expected);
    // Text given as text is written as the same JSON string.
    if (c.value.is_string()) {
      EXPECT_EQ(protocol::write_reply({{"action", std::string_view(c.value.get_string())}}), expected);
    }
  }
}

TEST(ReplyWriter, FloatsReadBackAndLookLikeTheirShortestForm) {
  const std::pair<double, const char*> cases[] = {
      {1.0, "1.0"},       {12.5, "12.5"},      {-0.5, "-0.5"},    {100.0, "100.0"},
      {1e16, "1e+16"},    {1.5e16, "1.5e+16"}, {1e15, "1000000000000000.0"},
      {0.0001, "0.0001"}, {1e-05, "1e-05"},    {0.1, "0.1"},      {1e300, "1e+300"},
  };
  for (const auto& [d, text] : cases) {
    std::string out;
    protocol::write_json(out, json::value(d));
    EXPECT_EQ(out, text) << d;
  }
}

TEST(ValueText, ReadableFormsForRecordsAndMessages) {
  EXPECT_EQ(protocol::value_text(nullptr), "None");
  EXPECT_EQ(protocol::value_text(json::value(nullptr)), "None");
  EXPECT_EQ(protocol::value_text(json::value("hibernate")), "hibernate");
  EXPECT_EQ(protocol::value_text(json::value(true)), "True");
  EXPECT_EQ(protocol::value_text(json::value(3)), "3");
  EXPECT_EQ(protocol::value_text(json::value(2.0)), "2.0");
  EXPECT_EQ(protocol::value_text(json::parse(R"(["ctrl", "c"])")), "['ctrl', 'c']");
  EXPECT_EQ(protocol::value_text(json::parse(R"({"a": [1, null, false, "it's"]})")),
            R"({'a': [1, None, False, 'it\'s']})");
}

TEST(ParseMessage, SyntaxErrorsAreToldApartFromUnreadableDocuments) {
  EXPECT_FALSE(protocol::parse_message("not json", false));
  EXPECT_FALSE(protocol::parse_message("{\"type\": \"AUTH\"", false));
  EXPECT_FALSE(protocol::parse_message("{} extra", false));
  EXPECT_FALSE(protocol::parse_message("", false));
  EXPECT_FALSE(protocol::parse_message("{\"a\": NaN}", false));
  ASSERT_TRUE(protocol::parse_message(R"({"type": "AUTH"})", true));
  // Too deep to read, and binary that is not UTF-8: not syntax errors.
  EXPECT_THROW(protocol::parse_message(std::string(100000, '['), false), std::runtime_error);
  EXPECT_THROW(protocol::parse_message("{\"type\": \"\xff\"}", true), std::runtime_error);
  // A document that is not an object cannot be read for its type.
  const auto arr = protocol::parse_message("[1, 2]", false);
  ASSERT_TRUE(arr);
  EXPECT_THROW(protocol::as_object(*arr), std::invalid_argument);
}

TEST(ParseMessage, EachDocumentIsReadAfreshWhateverCameBefore) {
  const std::string deep =
      std::string(protocol::MAX_JSON_DEPTH + 1, '[') + std::string(protocol::MAX_JSON_DEPTH + 1, ']');
  const std::string large = R"({"type": "KEY_INPUT", "action": "write", "text": ")" + std::string(6000, 'x') + "\"}";
  const std::string small = R"({"type": "KEY_INPUT", "action": "press", "key": "a"})";
  const std::string before[] = {R"({"type": "AU)", "not json", deep, large, small, "[1, 2] 3"};
  for (const auto& b : before) {
    try {
      protocol::parse_message(b, false);
    } catch (const std::runtime_error&) {
    }
    const auto doc = protocol::parse_message(small, false);
    ASSERT_TRUE(doc) << "after " << b.substr(0, 40);
    EXPECT_EQ(*doc, json::parse(small)) << "after " << b.substr(0, 40);
  }
  const auto big = protocol::parse_message(large, false);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->at("text").as_string().size(), 6000u);
}

TEST(WholeNumber, ReadsSignedDecimalsWithSurroundingSpaceOnly) {
  const std::pair<const char*, std::int64_t> good[] = {
      {"8766", 8766}, {"  8800 ", 8800}, {"+80", 80}, {"-5", -5}, {"0", 0}, {"\t007\n", 7},
      {"99999999999999999999", INT64_MAX}, {"-99999999999999999999", INT64_MIN}};
  for (const auto& [text, value] : good) EXPECT_EQ(read_whole_number(text), value) << text;
  for (const char* bad : {"", " ", "abc", "80x", "8 0", "1.0", "1e3", "+", "-", "--1", "+-1", "0x10", "１２"}) {
    EXPECT_THROW(read_whole_number(bad), std::invalid_argument) << bad;
  }
  // The shared reader says when it saturated; each caller decides what that means.
  EXPECT_FALSE(parse_whole_number("9223372036854775807")->out_of_range);
  EXPECT_TRUE(parse_whole_number("9223372036854775808")->out_of_range);
  EXPECT_FALSE(parse_whole_number("-9223372036854775808")->out_of_range);
  EXPECT_TRUE(parse_whole_number("-9223372036854775809")->out_of_range);
  try {
    read_whole_number("80x");
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "'80x' is not a whole number");
  }
}
