#include "service/logging.h"

#include "service/constants.h"
#include "platform/os/paths.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>

namespace kb::log {
namespace {

// Level names as the log shows them: INFO, WARNING, ERROR.
class LevelName final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view name;
    switch (msg.level) {
      case spdlog::level::debug: name = "DEBUG"; break;
      case spdlog::level::info: name = "INFO"; break;
      case spdlog::level::warn: name = "WARNING"; break;
      case spdlog::level::err: name = "ERROR"; break;
      case spdlog::level::critical: name = "CRITICAL"; break;
      default: name = "TRACE"; break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelName>(); }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
  auto f = std::make_unique<spdlog::pattern_formatter>();
  f->add_flag<LevelName>('*').set_pattern("%Y-%m-%d %H:%M:%S,%e [%*] %v");
  return f;
}

std::shared_ptr<spdlog::logger> g_log;      // both sinks
std::shared_ptr<spdlog::logger> g_console;  // standard output only

std::shared_ptr<spdlog::logger> make_logger(const char* name, spdlog::sinks_init_list sinks) {
  auto logger = std::make_shared<spdlog::logger>(name, sinks);
  logger->set_formatter(make_formatter());
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::trace);
  // A failing sink (disk full, closed standard output) must never disturb the
  // caller; the record is lost and the program goes on.
  logger->set_error_handler([](const std::string&) {});
  return logger;
}

void install(std::shared_ptr<spdlog::sinks::sink> file_sink) {
  auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  g_console = make_logger("console", {out});
  g_log = file_sink ? make_logger("kelvoro", {out, file_sink}) : g_console;
}

void write(spdlog::level::level_enum level, std::string_view message) {
  if (!g_log) setup_console_only();
  g_log->log(level, "{}", message);
}

}  // namespace

std::filesystem::path data_folder() {
  // An empty APPDATA leaves the folder relative to the working directory.
  const auto parent = platform::os::environment_path("APPDATA").value_or(platform::os::home_directory());
  return parent / std::string(kb::APP_NAME);
}

std::filesystem::path prepare_log_file() {
  const auto folder = data_folder();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec || !std::filesystem::is_directory(folder, ec)) return "server.log";
  return folder / "server.log";
}

void setup(const std::filesystem::path& log_file) {
  // basic_file_sink opens for appending and throws when it cannot.
  install(std::make_shared<spdlog::sinks::basic_file_sink_mt>(log_file.native(), false));
}

void setup_console_only() { install(nullptr); }

void debug(std::string_view message) { write(spdlog::level::debug, message); }
void info(std::string_view message) { write(spdlog::level::info, message); }
void warning(std::string_view message) { write(spdlog::level::warn, message); }
void error(std::string_view message) { write(spdlog::level::err, message); }

void error_with_details(std::string_view message, std::string_view details) {
  std::string text(message);
  if (!details.empty()) {
    text += '\n';
    text += details;
  }
  write(spdlog::level::err, text);
}

void console_info(std::string_view message) {
  if (!g_console) setup_console_only();
  g_console->info("{}", message);
}

}  // namespace kb::log
