#pragma once

#include <string>

class QWidget;

namespace kb::desktop {

// Message dialogs, the clipboard and the web browser, behind one seam handed
// to the windows, so tests can record what a person would have seen and
// answer questions themselves. Texts are UTF-8. UI thread only.
class DesktopSeam {
 public:
  virtual ~DesktopSeam() = default;
  virtual void show_info(QWidget* parent, const std::string& title, const std::string& message) = 0;
  virtual void show_error(QWidget* parent, const std::string& title, const std::string& message) = 0;
  // True for yes.
  virtual bool ask_yes_no(QWidget* parent, const std::string& title, const std::string& message) = 0;
  // Empties the clipboard and puts the text on it.
  virtual void set_clipboard(const std::string& text) = 0;
  // Opens the URL in the user's default web browser; throws on failure.
  virtual void open_url(const std::string& url) = 0;
};

// The real one: Qt's message boxes, clipboard and URL launcher. A box with a
// parent is modal to the parent's window only, so the tray menu keeps working
// while it is open.
class QtDesktopSeam final : public DesktopSeam {
 public:
  void show_info(QWidget* parent, const std::string& title, const std::string& message) override;
  void show_error(QWidget* parent, const std::string& title, const std::string& message) override;
  bool ask_yes_no(QWidget* parent, const std::string& title, const std::string& message) override;
  void set_clipboard(const std::string& text) override;
  void open_url(const std::string& url) override;
};

}  // namespace kb::desktop
