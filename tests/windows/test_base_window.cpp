// The Win32 window base under Wine: the object rides with its window from
// creation to destruction, and a failure inside handle() stays in the window
// procedure (an ERROR record, the system's default answer) instead of
// unwinding through the system's frames.
#include "desktop/win32/base_window.h"
#include "service/logging.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <cstdio>
#include <string>

namespace kb::win32 {
namespace {

constexpr UINT WM_ANSWER = WM_APP + 20;
constexpr UINT WM_FAIL = WM_APP + 21;
constexpr UINT WM_FAIL_OTHERWISE = WM_APP + 22;

class Probe : public BaseWindow<Probe> {
 public:
  // Message-only: no display needed.
  Probe() { create(0, L"probe", 0, POINT{0, 0}, SIZE{0, 0}, HWND_MESSAGE, "probe window"); }
  ~Probe() { destroy(); }
  void close() { DestroyWindow(hwnd_); }
  int destroyed_calls = 0;

 private:
  friend class BaseWindow<Probe>;
  static WindowClass window_class() { return {L"KelvoroBridgeProbe"}; }
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_ANSWER) return 42;
    if (msg == WM_FAIL) throw std::runtime_error("the probe failed");
    if (msg == WM_FAIL_OTHERWISE) throw 7;
    return DefWindowProcW(hwnd_, msg, wp, lp);
  }
  void destroyed() { ++destroyed_calls; }
};

std::string log_text(const std::string& path) {
  log::flush();
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(BaseWindow, MessagesReachTheObjectAndFailuresStayInTheWindowProcedure) {
  const std::string log_file = std::string(KB_TEST_TMP) + "\\base_window.log";
  std::remove(log_file.c_str());
  log::setup(log_file);
  Probe probe;
  ASSERT_NE(probe.hwnd(), nullptr);
  EXPECT_EQ(SendMessageW(probe.hwnd(), WM_ANSWER, 0, 0), 42);
  // DefWindowProc's answer to an application message: 0.
  EXPECT_EQ(SendMessageW(probe.hwnd(), WM_FAIL, 0, 0), 0);
  EXPECT_EQ(SendMessageW(probe.hwnd(), WM_FAIL_OTHERWISE, 0, 0), 0);
  EXPECT_EQ(SendMessageW(probe.hwnd(), WM_ANSWER, 0, 0), 42);  // still served
  const std::string text = log_text(log_file);
  EXPECT_NE(text.find("[ERROR] Unexpected failure in the window: the probe failed"), std::string::npos) << text;
  // And the one that is no std::exception.
  const std::string record = "[ERROR] Unexpected failure in the window";
  const auto first = text.find(record);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find(record, first + 1), std::string::npos) << text;
}

TEST(BaseWindow, TheObjectLetsGoOfItsWindowAsItGoes) {
  Probe probe;
  const HWND hwnd = probe.hwnd();
  probe.close();
  EXPECT_EQ(probe.destroyed_calls, 1);
  EXPECT_EQ(probe.hwnd(), nullptr);
  EXPECT_FALSE(IsWindow(hwnd));
  // A second window of the class: it was registered once.
  Probe second;
  EXPECT_NE(second.hwnd(), nullptr);
}

}  // namespace
}  // namespace kb::win32
