#pragma once

#include <string>

class QWidget;

namespace kb::platform {

// Message dialogs, the clipboard and the web browser, behind one seam so tests
// can record what a person would have seen and answer questions themselves.
// Texts are UTF-8. Used on the UI thread only.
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

// The seam in use: the real Qt one unless a test installed another.
DesktopSeam& desktop_seam();
// Installs a replacement (nullptr restores the real one). Not owned.
void set_desktop_seam(DesktopSeam* seam);

}  // namespace kb::platform
