#pragma once

// Whether macOS lets the program post input: the Accessibility grant, asked
// of the system with or without its prompt.

#include <string>

namespace kb::platform::macos {

inline constexpr char WHERE_TO_ALLOW[] = "System Settings \xE2\x86\x92 Privacy & Security \xE2\x86\x92 Accessibility";

// What the system says of the program's input: listed under Accessibility,
// and allowed to post events. A grant made for an earlier build of the same
// program can leave it listed while its events are dropped.
enum class Permission { allowed, not_listed, stale };

Permission permission(bool prompt);

std::string refusal(Permission p);

// Asked once a process, at start-up, with the system's prompt.
Permission permission_at_start();

}  // namespace kb::platform::macos
