#include "service/logging.h"

#include "service/resources.h"
#include "service/text.h"
#include "platform/os/log_file.h"
#include "platform/os/paths.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace kb::log {
namespace {

using namespace std::chrono_literals;

enum class Level { info, warning, error };

std::string_view level_name(Level level) {
  switch (level) {
    case Level::info: return "INFO";
    case Level::warning: return "WARNING";
    case Level::error: return "ERROR";
  }
  return "INFO";
}

// Writes "YYYY-MM-DD HH:MM:SS,mmm" in local time; the date and time are
// worked out once per second.
class Clockface {
 public:
  void append(std::string& out, std::chrono::system_clock::time_point t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    std::time_t second = static_cast<std::time_t>(ms / 1000);
    int millis = static_cast<int>(ms % 1000);
    if (millis < 0) {
      millis += 1000;
      --second;
    }
    if (second != second_) {
      const std::tm tm = platform::os::local_time(second);
      std::strftime(text_, sizeof text_, "%Y-%m-%d %H:%M:%S", &tm);
      second_ = second;
    }
    out += text_;
    out += ',';
    out += static_cast<char>('0' + millis / 100);
    out += static_cast<char>('0' + millis / 10 % 10);
    out += static_cast<char>('0' + millis % 10);
  }

 private:
  std::time_t second_ = -1;
  char text_[32] = {};
};

void append_line(std::string& out, Clockface& clock, Level level, std::string_view message,
                 std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) {
  clock.append(out, now);
  out += " [";
  out += level_name(level);
  out += "] ";
  if (message.size() > RECORD_CHARS) append_escaped(out, cut_for_record(message, RECORD_CHARS));
  else append_escaped(out, message);
}

constexpr auto REMOVAL_CHECK = 50ms;
// After a write the console thread collects records for this long before the
// next, instead of being woken for each one.
constexpr auto CONSOLE_LINGER = 5ms;

// The log file, rotated by size, opened again when it has been removed.
class LogFile {
 public:
  explicit LogFile(std::filesystem::path path) : path_(std::move(path)) { open_or_throw(); }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  void write(std::string_view line, std::chrono::system_clock::time_point now) {
    // Whether the file is still there is asked at most every REMOVAL_CHECK
    // (a system call each time, as dear as the write itself).
    if (!file_ || now - checked_at_ >= REMOVAL_CHECK || now < checked_at_) {
      checked_at_ = now;
      reopen_if_removed();
    }
    if (!file_) return;
    if (file_->regular() && size_ > 0 && size_ + line.size() > LOG_FILE_BYTES) {
      rotate();
      if (!file_) return;
    }
    // A failing write (disk full) loses the record; the caller goes on.
    if (file_->write(line)) size_ += line.size();
  }

  // Whether standard output is this very file (redirected into it).
  bool is_standard_output() const { return file_ && file_->is_standard_output(); }

  // What the last opening had to replace, as a record's text, once.
  std::string take_notice() { return std::exchange(notice_, {}); }

 private:
  // The log records every key pressed: the file is the user's alone (an
  // older one readable by others is made so too).
  void open_or_throw() {
    auto file = std::make_unique<platform::os::AppendFile>(path_);
    if (!file->replaced().empty()) {
      notice_ = "The log file " + path_.filename().string() + " was " + std::string(file->replaced()) +
                "; a new file took its place (nothing was written to what stood there)";
    }
    size_ = file->size();
    file_ = std::move(file);
  }

  bool open() {
    try {
      open_or_throw();
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }

  // server.log -> server.1.log -> server.2.log ...; the oldest is replaced.
  std::filesystem::path numbered(int n) const {
    if (n == 0) return path_;
    auto name = path_.stem().string() + "." + std::to_string(n) + path_.extension().string();
    return path_.parent_path() / name;
  }

  void rotate() {
    file_.reset();
    for (int n = LOG_PREDECESSORS; n >= 1; --n) {
      std::error_code ec;
      std::filesystem::rename(numbered(n - 1), numbered(n), ec);
    }
    open();
  }

  // Deleting the file (or its folder) while we run must free the space and
  // not lose the records after it: the file is made again. Tried at most once
  // a second while it fails.
  void reopen_if_removed() {
    if (file_ && !file_->removed()) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < retry_at_) return;
    retry_at_ = now + 1s;
    std::error_code ec;
    if (!path_.parent_path().empty()) std::filesystem::create_directories(path_.parent_path(), ec);
    open();
  }

  std::filesystem::path path_;
  std::unique_ptr<platform::os::AppendFile> file_;
  std::uint64_t size_ = 0;
  std::string notice_;
  std::chrono::steady_clock::time_point retry_at_{};
  std::chrono::system_clock::time_point checked_at_{};
};

// Standard output, written by a thread of its own. Text it has not written
// yet waits in one buffer; what does not fit is dropped and counted. Between
// writes it runs the sweep asked for, once a second while that asks again.
class Console {
 public:
  Console() {
    // The thread lives as long as the process: it may be blocked in a write
    // to a terminal nobody reads when the program ends.
    std::thread([this] { run(); }).detach();
  }

  void push(std::string_view line) {
    std::lock_guard l(m_);
    if (pending_.size() + line.size() > CONSOLE_BACKLOG_BYTES) {
      ++dropped_;
    } else {
      pending_ += line;
    }
    if (waiting_ || pending_.size() > CONSOLE_BACKLOG_BYTES / 2) wake_.notify_one();
  }

  void want_sweep(Sweep sweep) {
    sweep_.store(sweep);
    if (sweep_wanted_.exchange(true)) return;
    std::lock_guard l(m_);
    if (!waiting_) return;
    wake_.notify_one();
  }

  void flush(std::chrono::milliseconds timeout) {
    std::unique_lock l(m_);
    wake_.notify_one();
    drained_.wait_for(l, timeout, [&] { return pending_.empty() && !writing_; });
  }

 private:
  void run() {
    Clockface clock;
    std::string batch;
    auto next_sweep = std::chrono::steady_clock::now();
    bool linger = false;
    for (;;) {
      std::uint64_t dropped = 0;
      {
        std::unique_lock l(m_);
        // More records are likely to follow the ones just written: let them
        // gather (producers do not wake us meanwhile).
        if (linger && pending_.empty() && dropped_ == 0) wake_.wait_for(l, CONSOLE_LINGER);
        waiting_ = true;
        while (pending_.empty() && dropped_ == 0) {
          if (!sweep_wanted_) {
            wake_.wait(l);
          } else if (wake_.wait_until(l, next_sweep) == std::cv_status::timeout) {
            break;
          }
        }
        waiting_ = false;
        batch.swap(pending_);
        if (batch.empty()) dropped = std::exchange(dropped_, 0);
        writing_ = true;
      }
      if (dropped > 0) {
        batch.clear();
        append_line(batch, clock, Level::warning,
                    std::to_string(dropped) + " records were not shown here: the console did not keep up "
                                              "(the log file has them all)");
        batch += '\n';
      }
      linger = !batch.empty();
      platform::os::write_standard_output(batch);
      batch.clear();
      {
        std::lock_guard l(m_);
        writing_ = false;
        if (pending_.empty()) drained_.notify_all();
      }
      const auto now = std::chrono::steady_clock::now();
      if (sweep_wanted_ && now >= next_sweep) {
        next_sweep = now + 1s;
        // Cleared first: a record held back during the sweep sets it again.
        sweep_wanted_ = false;
        if (const Sweep sweep = sweep_.load(); sweep && sweep()) sweep_wanted_ = true;
      }
    }
  }

  std::atomic<Sweep> sweep_{nullptr};
  std::mutex m_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::string pending_;
  std::uint64_t dropped_ = 0;
  bool waiting_ = false;
  bool writing_ = false;
  std::atomic<bool> sweep_wanted_{false};
};

struct Log {
  std::mutex m;  // one record at a time: the file and the console get them in the same order
  std::unique_ptr<LogFile> file;
  bool console_is_file = false;
  Clockface clock;
  std::string line;
  Console console;
};

// Never destroyed: the console thread may still use it while the process ends.
Log& the_log() {
  static Log* log = new Log;
  return *log;
}

void write(Level level, std::string_view message, std::string_view details = {}, bool to_file = true) {
  Log& g = the_log();
  std::lock_guard l(g.m);
  const auto now = std::chrono::system_clock::now();
  std::string& line = g.line;
  line.clear();
  append_line(line, g.clock, level, message, now);
  if (!details.empty()) {
    line += '\n';
    append_escaped(line, details.size() > RECORD_CHARS ? cut_for_record(details, RECORD_CHARS) : details);
  }
  line += '\n';
  if (to_file && g.file) g.file->write(line, now);
  if (!g.console_is_file) g.console.push(line);
  // A log file made again (rotated, removed) in place of a link says so.
  if (const std::string notice = g.file ? g.file->take_notice() : std::string(); !notice.empty()) {
    line.clear();
    append_line(line, g.clock, Level::warning, notice, now);
    line += '\n';
    g.file->write(line, now);
    if (!g.console_is_file) g.console.push(line);
  }
}

void install(std::unique_ptr<LogFile> file) {
  Log& g = the_log();
  {
    std::lock_guard l(g.m);
    g.file = std::move(file);
    g.console_is_file = g.file && g.file->is_standard_output();
  }
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit([] { flush(); }); });
}

}  // namespace

std::filesystem::path prepare_log_file() {
  const auto folder = data_folder();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec || !std::filesystem::is_directory(folder, ec)) return "server.log";
  return folder / "server.log";
}

void setup(const std::filesystem::path& log_file) {
  auto file = std::make_unique<LogFile>(log_file);
  const std::string notice = file->take_notice();
  install(std::move(file));
  if (!notice.empty()) warning(notice);
}

void setup_console_only() { install(nullptr); }

void flush(std::chrono::milliseconds timeout) { the_log().console.flush(timeout); }

void info(std::string_view message) { write(Level::info, message); }
void warning(std::string_view message) { write(Level::warning, message); }
void error(std::string_view message) { write(Level::error, message); }

void error_with_details(std::string_view message, std::string_view details) {
  write(Level::error, message, details);
}

void console_info(std::string_view message) { write(Level::info, message, {}, false); }

void console_text(std::string_view text) {
  Log& g = the_log();
  std::lock_guard l(g.m);
  if (!g.console_is_file) g.console.push(text);
}

void sweep_later(Sweep sweep) { the_log().console.want_sweep(sweep); }

}  // namespace kb::log
