#pragma once

#include "desktop/core/orvantis_gui.h"
#include "desktop/win32/base_window.h"

#include <windows.h>
#include <shellapi.h>

#include <functional>
#include <string>

namespace kb::win32 {

// The notification-area icon: its picture, its title as the tooltip, the
// core's menu on a right click (its default item in bold), the default item
// on a left click, and a balloon. The icon is added again when the shell
// (re)starts (the TaskbarCreated message), so one that came up after the
// program does get it. UI thread only.
class TrayIcon : public BaseWindow<TrayIcon> {
 public:
  using ActionHandler = std::function<void(desktop::TrayAction)>;

  TrayIcon() = default;
  ~TrayIcon();

  // Creates the icon's window and adds the icon; returns whether the shell
  // took it. Throws std::runtime_error when its window cannot be created.
  bool create(HICON picture, const std::string& title, ActionHandler on_action);
  void set_title(const std::string& title);
  // Whether the shell shows the icon.
  bool docked() const { return docked_; }
  void notify(const std::string& title, const std::string& message);
  // Takes the icon away for good.
  void remove();

 private:
  friend class BaseWindow<TrayIcon>;
  static WindowClass window_class();
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
  bool add();
  void show_menu();
  NOTIFYICONDATAW data(UINT flags) const;

  HICON picture_ = nullptr;
  std::wstring title_;
  ActionHandler on_action_;
  UINT taskbar_created_ = 0;
  bool docked_ = false;
  bool removed_ = false;
};

}  // namespace kb::win32
