#pragma once

// A recording stand-in for the system calls the macOS input backend makes
// (tests/macos/quartz_declarations.h): a pointer on a set of displays, the
// answers about the permission, AppKit's double-click interval, a clock that
// moves when a test says so, the warnings written, and every event posted,
// written out as text.

#include "platform/input_synthesizer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kb::test::quartz {
// Services whose warnings the recorder keeps (warnings()).
platform::InputServices recording_services();
}  // namespace kb::test::quartz

// The backend's own entry points, which the input factory calls.
namespace kb::platform {
std::unique_ptr<InputSynthesizer> make_native_synthesizer(const InputServices& services = test::quartz::recording_services());
std::string native_notice();
}  // namespace kb::platform

namespace kb::test::quartz {

struct Rect {
  double x, y, width, height;
};

struct Desktop {
  std::vector<Rect> displays{{0, 0, 1920, 1080}};
  double pointer_x = 100, pointer_y = 100;
  bool trusted = true;       // listed under Accessibility
  bool post_access = true;   // what CGPreflightPostEventAccess says
  bool appkit = true;        // whether AppKit's classes are there
  double double_click_interval = 0.5;  // NSEvent's, in seconds
};

// Starts over with `desktop`: nothing posted, nothing asked.
void reset(const Desktop& desktop = {});

// Changes the Accessibility answers from now on.
void set_trusted(bool trusted);
void set_post_access(bool allowed);

// The clock CFAbsoluteTimeGetCurrent reads: it moves only when told to.
void advance_clock(double seconds);

// Each posted event, one line each, in order: "<type> ..." with the fields
// that type carries (see quartz_recorder.cpp).
const std::vector<std::string>& posted();
std::string posted_text();  // the lines joined by "\n"

// Each question about the permission: "prompt" and "no prompt" for calls of
// AXIsProcessTrustedWithOptions with and without the system's prompt,
// "post access" for CGPreflightPostEventAccess.
const std::vector<std::string>& trust_checks();

// Each warning the backend wrote through the program's services.
const std::vector<std::string>& warnings();

// Objects made by the Create calls and not released yet.
int live_objects();

// Where the pointer is now: posted moves and drags take it along.
double pointer_x();
double pointer_y();

}  // namespace kb::test::quartz
