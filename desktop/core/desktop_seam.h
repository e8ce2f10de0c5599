#pragma once

#include "desktop/core/picture.h"

#include <functional>
#include <string>

namespace kb::desktop {

// An HTTPS GET as the update check wants it. Server certificates are
// verified (the system's authorities, plus `extra_ca_file` when set);
// redirects are followed, never from https down to http; a reply with an
// error status is a failure.
struct HttpsRequest {
  std::string url;            // https only
  std::string user_agent;     // the "User-Agent" header
  int timeout_ms = 0;         // the request fails after this long without progress
  std::string extra_ca_file;  // PEM file of one more trusted authority; empty for none
};

// How a request ended: `ok` with the body, or a readable description.
struct HttpsReply {
  bool ok = false;
  std::string body;
  std::string error;
};

// What the desktop core needs from the toolkit and the system, besides the
// window itself (OrvantisView). Texts are UTF-8. Everything is called on the
// UI thread except post().
class DesktopSeam {
 public:
  virtual ~DesktopSeam() = default;

  // Message dialogs, modal to the main window only (the tray menu keeps
  // working); they return once closed.
  virtual void show_info(const std::string& title, const std::string& message) = 0;
  virtual void show_error(const std::string& title, const std::string& message) = 0;
  // True for yes.
  virtual bool ask_yes_no(const std::string& title, const std::string& message) = 0;

  // Empties the clipboard and puts the text on it.
  virtual void set_clipboard(const std::string& text) = 0;

  // Opens the URL in the user's default web browser; throws on failure.
  virtual void open_url(const std::string& url) = 0;

  // Runs `task` on the UI thread after the events already queued. Safe from
  // any thread while the seam lives.
  virtual void post(std::function<void()> task) = 0;

  // Starts the request and returns at once; `done` runs once on the UI
  // thread when it ends, or never if the seam goes first.
  virtual void https_get(const HttpsRequest& request, std::function<void(HttpsReply)> done) = 0;

  // Reads a PNG file; throws std::exception with a readable description.
  virtual Picture load_png(const std::string& path) = 0;
};

}  // namespace kb::desktop
