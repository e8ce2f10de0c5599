// The pointer and keyboard handlers against a recording synthesizer: member
// conversions, defaults, the Windows wheel scaling, replies and records.
#include "service/input_injection.h"
#include "service/logging.h"
#include "tests/fakes/recording_replies.h"
#include "tests/fakes/recording_synthesizer.h"
#include "tests/support/test_support.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <functional>

namespace kb {
namespace {

using test::RecordingReplies;
using test::RecordingSynthesizer;

class InputHandlers : public ::testing::Test {
 protected:
  void SetUp() override { log::setup(dir / "server.log"); }
  void TearDown() override { log::setup_console_only(); }

  Services services(platform::Os os = platform::Os::linux) { return Services{&input, nullptr, os}; }
  std::string log_text() const { return test::read_file(dir / "server.log"); }

  test::TempDir dir;
  RecordingSynthesizer input;
  RecordingReplies replies;
};

boost::json::object message(std::string_view text) { return boost::json::parse(text).as_object(); }

struct Case {
  std::string members;   // the message's members besides "type"
  std::string expected;  // the synthesizer trace, or "fails" for a conversion failure
};

// Runs a pointer handler over a table: each case gives its calls (one, for
// all but a sideways scroll), or a conversion failure (which ends the
// connection) and no call at all.
void run_table(RecordingSynthesizer& input, const std::vector<Case>& cases,
               const std::function<void(const boost::json::object&)>& handle) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.members);
    input.calls.clear();
    const auto msg = message("{" + c.members + "}");
    if (c.expected == "fails") {
      EXPECT_THROW(handle(msg), std::invalid_argument);
      EXPECT_EQ(input.trace(), "");
    } else {
      handle(msg);
      EXPECT_EQ(input.trace(), c.expected);
    }
  }
}

TEST_F(InputHandlers, MouseMoveConvertsOffsetsAsRealNumbers) {
  auto s = services();
  run_table(input,
            {
                {R"("dx": 12.5, "dy": -3)", "move(12.5,-3)"},
                {R"("dx": "12.5", "dy": " -7 ")", "move(12.5,-7)"},
                {R"("dx": "1e2", "dy": "+.5")", "move(100,0.5)"},
                {R"("dx": true, "dy": false)", "move(1,0)"},
                {R"("dx": 4)", "move(4,0)"},
                {"", "move(0,0)"},
                {R"("dx": "abc")", "fails"},
                {R"("dx": "")", "fails"},
                {R"("dx": null)", "fails"},
                {R"("dy": [1])", "fails"},
                {R"("dx": {"x": 1})", "fails"},
            },
            [&](const auto& msg) { handle_mouse_move(msg, s); });
}

TEST_F(InputHandlers, MouseScrollConvertsClicksAsWholeNumbers) {
  auto s = services();
  run_table(input,
            {
                {R"("clicks": 3)", "scroll(3)"},
                {R"("clicks": 2.9)", "scroll(2)"},
                {R"("clicks": -2.9)", "scroll(-2)"},
                {R"("clicks": 12.5)", "scroll(12)"},
                {R"("clicks": "3")", "scroll(3)"},
                {R"("clicks": " -4 ")", "scroll(-4)"},
                {R"("clicks": true)", "scroll(1)"},
                {"", "scroll(0)"},
                // Clamped to 10 000 notches either way, the most negative number included.
                {R"("clicks": 10001)", "scroll(10000)"},
                {R"("clicks": 9223372036854775807)", "scroll(10000)"},
                {R"("clicks": -9223372036854775808)", "scroll(-10000)"},
                {R"("clicks": "-9223372036854775808")", "scroll(-10000)"},
                // Text beyond the 64-bit range fails rather than saturating.
                {R"("clicks": "9223372036854775808")", "fails"},
                {R"("clicks": "+-1")", "fails"},
                {R"("clicks": "2.5")", "fails"},
                {R"("clicks": "1e2")", "fails"},
                {R"("clicks": "abc")", "fails"},
                {R"("clicks": null)", "fails"},
                {R"("clicks": [])", "fails"},
            },
            [&](const auto& msg) { handle_mouse_scroll(msg, s); });
}

TEST_F(InputHandlers, MouseScrollTurnsTheSidewaysWheelOnlyWhenAsked) {
  auto s = services();
  const std::vector<Case> cases = {
      // Without "horizontal": the vertical call alone, as always.
      {R"("clicks": 2)", "scroll(2)"},
      {R"("clicks": 0, "horizontal": 3)", "scroll(0) hscroll(3)"},
      {R"("horizontal": -2.9)", "scroll(0) hscroll(-2)"},
      {R"("clicks": -1, "horizontal": "4")", "scroll(-1) hscroll(4)"},
      {R"("horizontal": true)", "scroll(0) hscroll(1)"},
      {R"("horizontal": 0)", "scroll(0) hscroll(0)"},
      {R"("horizontal": 9223372036854775807)", "scroll(0) hscroll(10000)"},
      {R"("horizontal": -9223372036854775808)", "scroll(0) hscroll(-10000)"},
      // A value that cannot be converted turns neither wheel.
      {R"("clicks": 1, "horizontal": "2.5")", "fails"},
      {R"("clicks": 1, "horizontal": null)", "fails"},
      {R"("clicks": 1, "horizontal": "left")", "fails"},
  };
  run_table(input, cases, [&](const auto& msg) { handle_mouse_scroll(msg, s); });
}

TEST_F(InputHandlers, MouseScrollIsInNotchesOnEverySystem) {
  // Wheel units belong to the backend (120 to a notch on Windows).
  auto s = services(platform::Os::windows);
  run_table(input,
            {
                {R"("clicks": 1)", "scroll(1)"},
                {R"("clicks": -2.9)", "scroll(-2)"},
                {"", "scroll(0)"},
                // Far beyond any wheel: 10 000 notches at most, either way.
                {R"("clicks": 9223372036854775807)", "scroll(10000)"},
                {R"("clicks": -9223372036854775808)", "scroll(-10000)"},
            },
            [&](const auto& msg) { handle_mouse_scroll(msg, s); });
}

TEST_F(InputHandlers, MouseClickFallsBackToTheLeftButton) {
  auto s = services();
  PressedButtons pressed(s);
  run_table(input,
            {
                {R"("button": "left")", "click(left)"},
                {R"("button": "right")", "click(right)"},
                {R"("button": "middle")", "click(middle)"},
                {R"("button": "double")", "double_click"},
                {R"("button": "back")", "click(left)"},
                {R"("button": "Right")", "click(left)"},
                {R"("button": 3)", "click(left)"},
                {R"("button": null)", "click(left)"},
                {"", "click(left)"},
            },
            [&](const auto& msg) { handle_mouse_click(msg, s, pressed); });
}

TEST_F(InputHandlers, MouseClickStatePressesOrReleasesTheButtonAlone) {
  auto s = services();
  PressedButtons pressed(s);
  run_table(input,
            {
                {R"("button": "left", "state": "down")", "button_down(left)"},
                {R"("button": "left", "state": "up")", "button_up(left)"},
                {R"("button": "right", "state": "down")", "button_down(right)"},
                // Never pressed here: not this connection's to let go of.
                {R"("button": "middle", "state": "up")", ""},
                {R"("state": "down")", "button_down(left)"},
                {R"("button": "back", "state": "up")", "button_up(left)"},
                {R"("button": 3, "state": "down")", "button_down(left)"},
                // A second press is the backend's to ignore; each message is one call.
                {R"("button": "left", "state": "down")", "button_down(left)"},
                // "double" has no halves: still a double click.
                {R"("button": "double", "state": "down")", "double_click"},
                {R"("button": "double", "state": "up")", "double_click"},
                // Any other value, of any type, is the plain click it always was.
                {R"("button": "right")", "click(right)"},
                {R"("button": "right", "state": "Down")", "click(right)"},
                {R"("button": "right", "state": "hold")", "click(right)"},
                {R"("button": "right", "state": "")", "click(right)"},
                {R"("button": "right", "state": " up")", "click(right)"},
                {R"("state": true)", "click(left)"},
                {R"("state": 1)", "click(left)"},
                {R"("state": null)", "click(left)"},
                {R"("state": ["down"])", "click(left)"},
                {R"("state": {"down": true})", "click(left)"},
            },
            [&](const auto& msg) { handle_mouse_click(msg, s, pressed); });
  EXPECT_TRUE(replies.sent.empty());
}

// What a connection leaves pressed is released when it ends (its
// PressedButtons goes), and only that.
TEST_F(InputHandlers, ButtonsLeftDownAreReleasedWhenTheConnectionEnds) {
  auto s = services();
  struct EndCase {
    std::vector<std::string> messages;  // MOUSE_CLICK members
    std::string at_end;                 // the calls when the connection ends
  };
  const std::vector<EndCase> cases = {
      {{R"("state": "down")"}, "button_up(left)"},
      {{R"("state": "down")", R"("state": "up")"}, ""},
      {{R"("state": "down")", R"("button": "right", "state": "down")", R"("button": "middle", "state": "down")",
        R"("button": "right", "state": "up")"},
       "button_up(left) button_up(middle)"},
      {{R"("button": "right", "state": "up")"}, ""},
      {{R"("state": "down")", R"("state": "down")"}, "button_up(left)"},
      {{}, ""},
      // A click while held is the backend's business; the release is still sent.
      {{R"("state": "down")", R"("button": "left")"}, "button_up(left)"},
  };
  for (const auto& c : cases) {
    std::string all;
    for (const auto& m : c.messages) all += "{" + m + "} ";
    SCOPED_TRACE(all);
    {
      PressedButtons pressed(s);
      for (const auto& m : c.messages) handle_mouse_click(message("{" + m + "}"), s, pressed);
      input.calls.clear();
    }
    EXPECT_EQ(input.trace(), c.at_end);
  }
}

TEST_F(InputHandlers, AnUpReleasesOnlyWhatTheSameConnectionPressed) {
  auto s = services();
  PressedButtons holder(s), other(s);
  handle_mouse_click(message(R"({"state": "down"})"), s, holder);
  input.calls.clear();
  handle_mouse_click(message(R"({"state": "up"})"), s, other);
  handle_mouse_click(message(R"({"button": "right", "state": "up"})"), s, other);
  EXPECT_EQ(input.trace(), "") << "another connection's held button stays down";
  handle_mouse_click(message(R"({"state": "up"})"), s, holder);
  EXPECT_EQ(input.trace(), "button_up(left)");
}

TEST_F(InputHandlers, AFailedReleaseIsTriedAgainWhenTheConnectionEnds) {
  auto s = services();
  {
    PressedButtons pressed(s);
    handle_mouse_click(message(R"({"state": "down"})"), s, pressed);
    input.fail_with = "no display";
    handle_mouse_click(message(R"({"state": "up"})"), s, pressed);
    input.calls.clear();
  }
  EXPECT_EQ(input.trace(), "button_up(left)");
  EXPECT_NE(log_text().find("[ERROR] Failed to release mouse button: no display\n"), std::string::npos);
  // Without a synthesizer at all, the end releases nothing and throws nothing.
  Services none{nullptr, nullptr, platform::Os::linux};
  PressedButtons pressed(none);
  pressed.pressed(platform::MouseButton::left);
  EXPECT_NO_THROW(pressed.release_all());
}

TEST_F(InputHandlers, PointerFailuresAreLoggedAndSwallowed) {
  auto s = services();
  PressedButtons pressed(s);
  input.fail_with = "no display";
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { handle_mouse_move(message(R"({"dx": 1})"), s); }, "[ERROR] Failed to move mouse: no display"},
      {[&] { handle_mouse_click(message("{}"), s, pressed); }, "[ERROR] Failed to click mouse: no display"},
      {[&] { handle_mouse_click(message(R"({"button": "double"})"), s, pressed); },
       "[ERROR] Failed to double click mouse: no display"},
      {[&] { handle_mouse_click(message(R"({"state": "down"})"), s, pressed); },
       "[ERROR] Failed to press mouse button: no display"},
      {[&] { handle_mouse_click(message(R"({"state": "up"})"), s, pressed); },
       "[ERROR] Failed to release mouse button: no display"},
      {[&] { handle_mouse_scroll(message(R"({"clicks": 1})"), s); }, "[ERROR] Failed to scroll: no display"},
  };
  for (const auto& [handle, record] : cases) {
    EXPECT_NO_THROW(handle());
    EXPECT_NE(log_text().find(record + "\n"), std::string::npos) << record;
  }
  EXPECT_EQ(input.calls.size(), 6u);  // one attempt per message
  EXPECT_TRUE(replies.sent.empty());
  input.fail_with.reset();
}

TEST_F(InputHandlers, KeyInputDoesAtMostOneThingAndAlwaysAnswers) {
  auto s = services();
  struct KeyCase {
    std::string members;
    std::string trace;
    std::string action;  // as echoed in the reply
    std::string record;
  };
  const std::vector<KeyCase> cases = {
      {R"("action": "press", "key": "a")", "press(a)", R"("press")", "press (key: a, keys: [])"},
      {R"("key": "enter")", "press(enter)", R"("press")", "press (key: enter, keys: [])"},
      {R"("action": "press", "key": "")", "", R"("press")", "press (key: , keys: [])"},
      {R"("action": "press")", "", R"("press")", "press (key: , keys: [])"},
      {R"("action": "write", "text": "h\u00e9llo")", "type(h\xc3\xa9llo)", R"("write")", "write (key: , keys: [])"},
      {R"("action": "write", "text": "")", "", R"("write")", "write (key: , keys: [])"},
      {R"("action": "write", "key": "a")", "", R"("write")", "write (key: a, keys: [])"},
      {R"("action": "hotkey", "keys": ["ctrl", "c"])", "chord(ctrl+c)", R"("hotkey")",
       "hotkey (key: , keys: ['ctrl', 'c'])"},
      {R"("action": "hotkey", "keys": [])", "", R"("hotkey")", "hotkey (key: , keys: [])"},
      {R"("action": "press", "key": "a", "text": "b", "keys": ["c"])", "press(a)", R"("press")",
       "press (key: a, keys: ['c'])"},
      {R"("action": "dance", "key": "a")", "", R"("dance")", "dance (key: a, keys: [])"},
      {R"("action": 5, "key": "a")", "", "5", "5 (key: a, keys: [])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.members);
    input.calls.clear();
    replies.sent.clear();
    handle_key_input(message(R"({"type": "KEY_INPUT", )" + c.members + "}"), s, replies);
    EXPECT_EQ(input.trace(), c.trace);
    ASSERT_EQ(replies.sent.size(), 1u);
    EXPECT_EQ(replies.sent[0], R"({"type": "KEY_INPUT_RESPONSE", "status": "SUCCESS", "action": )" + c.action + "}");
    EXPECT_NE(log_text().find("[INFO] Keyboard action executed: " + c.record + "\n"), std::string::npos);
  }
  EXPECT_EQ(log_text().find("llo"), std::string::npos) << "typed text must not reach the log";
}

TEST_F(InputHandlers, KeyInputFailureIsLoggedAndAnsweredWithItsDescription) {
  auto s = services();
  input.fail_with = "Unknown key name: nosuch";
  handle_key_input(message(R"({"type": "KEY_INPUT", "action": "press", "key": "nosuch"})"), s, replies);
  ASSERT_EQ(replies.sent.size(), 1u);
  EXPECT_EQ(replies.sent[0], R"({"type": "ERROR", "message": "Unknown key name: nosuch"})");
  EXPECT_NE(log_text().find("[ERROR] Failed to execute keyboard action: Unknown key name: nosuch\n"),
            std::string::npos);
  EXPECT_EQ(log_text().find("Keyboard action executed"), std::string::npos);
}

TEST_F(InputHandlers, TextAboveTenThousandCharactersIsRefusedWithoutTyping) {
  auto s = services();
  // Characters, not bytes: 10 000 two-byte characters are typed.
  std::string accented;
  for (int i = 0; i < 10000; ++i) accented += "\u00e9";
  handle_key_input(message(R"({"type": "KEY_INPUT", "action": "write", "text": ")" + accented + R"("})"), s, replies);
  EXPECT_EQ(input.calls.size(), 1u);
  ASSERT_EQ(replies.sent.size(), 1u);
  EXPECT_EQ(replies.sent[0], R"({"type": "KEY_INPUT_RESPONSE", "status": "SUCCESS", "action": "write"})");

  input.calls.clear();
  replies.sent.clear();
  handle_key_input(message(R"({"type": "KEY_INPUT", "action": "write", "text": ")" + std::string(10001, 'a') + R"("})"),
                   s, replies);
  EXPECT_TRUE(input.calls.empty());
  ASSERT_EQ(replies.sent.size(), 1u);
  const std::string why = "text too long to type: 10001 characters (at most 10000)";
  EXPECT_EQ(replies.sent[0], R"({"type": "ERROR", "message": ")" + why + R"("})");
  EXPECT_NE(log_text().find("[ERROR] Failed to execute keyboard action: " + why + "\n"), std::string::npos);
}

TEST_F(InputHandlers, AChordOfMoreThanSixteenKeysIsRefusedBeforeAnyKeyIsRead) {
  auto s = services();
  const auto chord = [](int n) {
    std::string keys;
    for (int i = 0; i < n; ++i) keys += std::string(i ? ", " : "") + "\"f" + std::to_string(i % 12 + 1) + "\"";
    return R"({"type": "KEY_INPUT", "action": "hotkey", "keys": [)" + keys + "]}";
  };
  handle_key_input(message(chord(16)), s, replies);
  EXPECT_EQ(input.calls.size(), 1u);
  ASSERT_EQ(replies.sent.size(), 1u);
  EXPECT_EQ(replies.sent[0], R"({"type": "KEY_INPUT_RESPONSE", "status": "SUCCESS", "action": "hotkey"})");

  // However many keys, and whatever they are (not even text), nothing is pressed.
  std::string numbers = R"({"type": "KEY_INPUT", "action": "hotkey", "keys": [0)";
  for (int i = 1; i < 17; ++i) numbers += ", " + std::to_string(i);
  numbers += "]}";
  for (const std::string& msg : {chord(17), chord(120'000), numbers}) {
    input.calls.clear();
    replies.sent.clear();
    const std::size_t n = message(msg).at("keys").as_array().size();
    handle_key_input(message(msg), s, replies);
    EXPECT_TRUE(input.calls.empty());
    ASSERT_EQ(replies.sent.size(), 1u);
    const std::string why = "too many keys for one chord: " + std::to_string(n) + " (at most 16)";
    EXPECT_EQ(replies.sent[0], R"({"type": "ERROR", "message": ")" + why + R"("})");
    EXPECT_NE(log_text().find("[ERROR] Failed to execute keyboard action: " + why + "\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace kb
