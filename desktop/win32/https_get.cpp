#include "desktop/win32/https_get.h"

#include "desktop/win32/gdi.h"

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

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

// Where an https URL points, or why it cannot be asked.
struct Target {
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;
  std::string error;
};

Target target_of(const std::string& address) {
  const std::wstring url = widen(address);
  URL_COMPONENTSW parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  Target target;
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) {
    target.error = "invalid address: " + describe_http_error(GetLastError());
  } else if (parts.nScheme != INTERNET_SCHEME_HTTPS) {
    target.error = "not an https address: " + address;
  } else {
    target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    target.port = parts.nPort;
    target.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    target.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (target.path.empty()) target.path = L"/";
  }
  return target;
}

// A GET over TLS on `connection`, with its time-outs and redirect policy;
// null when it cannot be opened.
HINTERNET open_request(HINTERNET connection, const std::wstring& path, int timeout) {
  HINTERNET request = WinHttpOpenRequest(connection, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                         WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
  if (request == nullptr) return nullptr;
  // The session's receive time-out does not reach the reply's start
  // everywhere: set it on the request itself too.
  DWORD value = static_cast<DWORD>(timeout);
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &value, sizeof value);
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, &value, sizeof value);
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
  return request;
}

// The steps of one exchange on an opened request, each reported to the
// watchdog; the first one that fails is kept with its error code.
class Exchange {
 public:
  Exchange(HINTERNET request, Watchdog& watchdog) : request_(request), watchdog_(watchdog) {}

  void run() {
    if (!attempt("sending the request",
                 WinHttpSendRequest(request_, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) ||
        !attempt("waiting for the reply", WinHttpReceiveResponse(request_, nullptr))) {
      return;
    }
    check_status();
    read_body();
  }

  desktop::HttpsReply result() {
    if (!reply_.error.empty()) return failure(reply_.error);
    if (step_ != nullptr) return failure_code(step_, error_);
    reply_.ok = true;
    return std::move(reply_);
  }

 private:
  bool attempt(const char* what, BOOL ok) {
    if (!ok && step_ == nullptr) {
      step_ = what;
      error_ = GetLastError();
    }
    watchdog_.progress();
    return ok != FALSE;
  }

  void fail(const std::string& what) {
    step_ = "the reply";
    reply_.error = what;
  }

  // An error status is a failure.
  void check_status() {
    DWORD status = 0;
    DWORD size = sizeof status;
    constexpr DWORD query = WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER;
    if (attempt("reading the status", WinHttpQueryHeaders(request_, query, WINHTTP_HEADER_NAME_BY_INDEX, &status,
                                                          &size, WINHTTP_NO_HEADER_INDEX)) &&
        status >= 400) {
      fail("the server answered with status " + std::to_string(status));
    }
  }

  // Up to MAX_BODY bytes.
  void read_body() {
    while (step_ == nullptr) {
      DWORD available = 0;
      if (!attempt("reading the reply", WinHttpQueryDataAvailable(request_, &available)) || available == 0) return;
      std::string chunk(available, '\0');
      DWORD got = 0;
      if (!attempt("reading the reply", WinHttpReadData(request_, chunk.data(), available, &got)) || got == 0) return;
      reply_.body.append(chunk.data(), got);
      if (reply_.body.size() > MAX_BODY) fail("the reply is too large");
    }
  }

  HINTERNET request_;
  Watchdog& watchdog_;
  desktop::HttpsReply reply_;
  const char* step_ = nullptr;
  DWORD error_ = 0;
};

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
  const Target target = target_of(request.url);
  if (!target.error.empty()) return failure(target.error);
  const int timeout = request.timeout_ms > 0 ? request.timeout_ms : 5000;
  // WinHTTP's own proxy configuration (netsh winhttp), no discovery: the
  // automatic kind would look for a proxy on the network first.
  Handle session(WinHttpOpen(widen(request.user_agent).c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                             WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (session.h == nullptr) return failure_code("cannot start WinHTTP", GetLastError());
  WinHttpSetTimeouts(session.h, timeout, timeout, timeout, timeout);
  Handle connection(WinHttpConnect(session.h, target.host.c_str(), target.port, 0));
  if (connection.h == nullptr) return failure_code("cannot connect", GetLastError());
  HINTERNET raw = open_request(connection.h, target.path, timeout);
  if (raw == nullptr) return failure_code("cannot open the request", GetLastError());
  desktop::HttpsReply reply;
  {
    // WinHTTP's own time-outs normally end a stalled step; the watchdog, a
    // second later, covers any step they do not reach. It closes the request
    // handle when it fires; otherwise the handle is closed below.
    Watchdog watchdog(raw, std::chrono::milliseconds(timeout + 1000));
    Exchange exchange(raw, watchdog);
    exchange.run();
    if (watchdog.fired()) {
      return failure("no progress for " + std::to_string(timeout / 1000) + " s: the request was cancelled");
    }
    reply = exchange.result();
  }
  WinHttpCloseHandle(raw);
  return reply;
}

}  // namespace kb::win32
