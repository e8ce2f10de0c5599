// The default web browser, through the shell.
#include "desktop/win32/gdi.h"
#include "desktop/win32/win32_seam.h"

#include <shellapi.h>

#include <stdexcept>

namespace kb::win32 {

void open_in_browser(const std::string& url) {
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32) throw std::runtime_error("the shell could not open " + url + " (" + std::to_string(result) + ")");
}

}  // namespace kb::win32
