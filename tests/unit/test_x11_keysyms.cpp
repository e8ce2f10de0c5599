// The keysyms the Linux backends strike for the named keys.
#include "platform/key_names.h"
#include "platform/x11/keysyms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kb::platform {
namespace {

TEST(X11Keysyms, KeysymsOfNamedKeys) {
  const std::vector<std::pair<std::string, std::uint32_t>> cases = {
      {"enter", 0xff0d},    {"return", 0xff0d},   {"tab", 0xff09},       {"space", 0x0020},
      {"backspace", 0xff08}, {"del", 0xffff},     {"escape", 0xff1b},    {"insert", 0xff63},
      {"pgdn", 0xff56},     {"pageup", 0xff55},   {"shift", 0xffe1},     {"shiftright", 0xffe2},
      {"ctrl", 0xffe3},     {"ctrlright", 0xffe4}, {"alt", 0xffe9},      {"altright", 0xffea},
      {"altgr", 0xfe03},    {"cmd", 0xffeb},      {"winright", 0xffec},  {"capslock", 0xffe5},
      {"numlock", 0xff7f},  {"scrolllock", 0xff14}, {"prtsc", 0xff61},   {"pause", 0xff13},
      {"menu", 0xff67},     {"volumeup", 0x1008ff13}, {"volumedown", 0x1008ff11},
      {"volumemute", 0x1008ff12}, {"playpause", 0x1008ff14}, {"nexttrack", 0x1008ff17},
      {"prevtrack", 0x1008ff16}, {"stop", 0x1008ff15}, {"add", 0xffab},  {"subtract", 0xffad},
      {"multiply", 0xffaa}, {"divide", 0xffaf},   {"decimal", 0xffae},   {"separator", 0xffac},
      {"f1", 0xffbe},       {"F24", 0xffd5},      {"num0", 0xffb0},      {"num9", 0xffb9},
  };
  for (const auto& [name, keysym] : cases) {
    EXPECT_EQ(x11::keysym(keys::parse_key_name(name).key->key), keysym) << name;
  }
}

}  // namespace
}  // namespace kb::platform
