#include "desktop/win32/https_get.h"

#include "desktop/win32/gdi.h"

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kb::win32 {
namespace {

// The largest manifest read; a bigger body is a failure.
constexpr size_t MAX_BODY = 1 << 20;

struct Handle {
  HINTERNET h = nullptr;
  Handle() = default;
  explicit Handle(HINTERNET handle) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h != nullptr) WinHttpCloseHandle(h);
  }
};

// Cancels the request (closing its handle makes the call in progress fail)
// when `progress()` has not been called for `limit`.
class Watchdog {
 public:
  Watchdog(HINTERNET request, std::chrono::milliseconds limit)
      : request_(request), limit_(limit), last_(std::chrono::steady_clock::now()), thread_([this] { watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard guard(lock_);
      done_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  void progress() {
    std::lock_guard guard(lock_);
    last_ = std::chrono::steady_clock::now();
  }
  bool fired() {
    std::lock_guard guard(lock_);
    return fired_;
  }

 private:
  void watch() {
    std::unique_lock guard(lock_);
    while (!done_) {
      const auto deadline = last_ + limit_;
      if (std::chrono::steady_clock::now() >= deadline) {
        fired_ = true;
        // Closing the handle makes the blocked call return with an error.
        guard.unlock();
        WinHttpCloseHandle(request_);
        return;
      }
      wake_.wait_until(guard, deadline);
    }
  }

  HINTERNET request_;
  const std::chrono::milliseconds limit_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::chrono::steady_clock::time_point last_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};

desktop::HttpsReply failure(const std::string& what) { return {false, {}, what}; }

desktop::HttpsReply failure_code(const char* step, unsigned long code) {
  return failure(std::string(step) + ": " + describe_http_error(code));
}

}  // namespace

std::string describe_http_error(unsigned long code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:
      return "the server did not answer in time (" + std::to_string(code) + ")";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return "the server's certificate is not trusted (" + std::to_string(code) + ")";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "cannot connect to the server (" + std::to_string(code) + ")";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "the server's name is unknown (" + std::to_string(code) + ")";
    case ERROR_WINHTTP_REDIRECT_FAILED:
      return "a redirect was refused (" + std::to_string(code) + ")";
    case ERROR_WINHTTP_OPERATION_CANCELLED:
    case ERROR_INVALID_HANDLE:
      return "the request was cancelled (" + std::to_string(code) + ")";
    default:
      return "WinHTTP error " + std::to_string(code);
  }
}

desktop::HttpsReply fetch_https(const desktop::HttpsRequest& request) {
  const std::wstring url = widen(request.url);
  URL_COMPONENTSW parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return failure_code("invalid address", GetLastError());
  if (parts.nScheme != INTERNET_SCHEME_HTTPS) return failure("not an https address: " + request.url);
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  const int timeout = request.timeout_ms > 0 ? request.timeout_ms : 5000;
  // WinHTTP's own proxy configuration (netsh winhttp), no discovery: the
  // automatic kind would look for a proxy on the network first.
  Handle session(WinHttpOpen(widen(request.user_agent).c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                             WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (session.h == nullptr) return failure_code("cannot start WinHTTP", GetLastError());
  WinHttpSetTimeouts(session.h, timeout, timeout, timeout, timeout);
  Handle connection(WinHttpConnect(session.h, host.c_str(), parts.nPort, 0));
  if (connection.h == nullptr) return failure_code("cannot connect", GetLastError());
  HINTERNET raw = WinHttpOpenRequest(connection.h, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                     WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
  if (raw == nullptr) return failure_code("cannot open the request", GetLastError());
  // The session's receive time-out does not reach the reply's start
  // everywhere: set it on the request itself too.
  DWORD value = static_cast<DWORD>(timeout);
  WinHttpSetOption(raw, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &value, sizeof value);
  WinHttpSetOption(raw, WINHTTP_OPTION_RECEIVE_TIMEOUT, &value, sizeof value);
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  WinHttpSetOption(raw, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);

  desktop::HttpsReply reply;
  DWORD error = 0;
  const char* step = nullptr;
  {
    // WinHTTP's own time-outs normally end a stalled step; the watchdog, a
    // second later, covers any step they do not reach. It closes the request
    // handle when it fires; otherwise the handle is closed below.
    Watchdog watchdog(raw, std::chrono::milliseconds(timeout + 1000));
    const auto attempt = [&](const char* what, BOOL ok) {
      if (!ok && step == nullptr) {
        step = what;
        error = GetLastError();
      }
      watchdog.progress();
      return ok != FALSE;
    };
    if (attempt("sending the request", WinHttpSendRequest(raw, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                                          WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) &&
        attempt("waiting for the reply", WinHttpReceiveResponse(raw, nullptr))) {
      DWORD status = 0;
      DWORD size = sizeof status;
      if (attempt("reading the status", WinHttpQueryHeaders(raw, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                                                            WINHTTP_NO_HEADER_INDEX))) {
        if (status >= 400) {
          step = "the reply";
          reply.error = "the server answered with status " + std::to_string(status);
        }
      }
      while (step == nullptr) {
        DWORD available = 0;
        if (!attempt("reading the reply", WinHttpQueryDataAvailable(raw, &available)) || available == 0) break;
        std::string chunk(available, '\0');
        DWORD got = 0;
        if (!attempt("reading the reply", WinHttpReadData(raw, chunk.data(), available, &got)) || got == 0) break;
        reply.body.append(chunk.data(), got);
        if (reply.body.size() > MAX_BODY) {
          step = "the reply";
          reply.error = "the reply is too large";
        }
      }
    }
    if (watchdog.fired()) {
      return failure("no progress for " + std::to_string(timeout / 1000) + " s: the request was cancelled");
    }
  }
  WinHttpCloseHandle(raw);
  if (!reply.error.empty()) return failure(reply.error);
  if (step != nullptr) return failure_code(step, error);
  reply.ok = true;
  return reply;
}

}  // namespace kb::win32
