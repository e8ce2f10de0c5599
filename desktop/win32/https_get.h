#pragma once

#include "desktop/core/desktop_seam.h"

namespace kb::win32 {

// The GET of `request` with WinHTTP, on the calling thread: the system's
// certificate checks, redirects followed except from https to http, the
// request's time-out for each step (connecting, sending, the reply's start
// and each read) and a watchdog that cancels the request when no step has
// progressed for that long. A reply with an error status is a failure. Never
// throws.
desktop::HttpsReply fetch_https(const desktop::HttpsRequest& request);

// What a WinHTTP or Winsock error code means, for the record.
std::string describe_http_error(unsigned long code);

}  // namespace kb::win32
