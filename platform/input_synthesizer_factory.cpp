#include "platform/input_synthesizer.h"
#include "platform/unavailable_synthesizer.h"
#include "platform/wayland/module.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <utility>

#if !defined(_WIN32) && !defined(__APPLE__)
#include "platform/os/files.h"
#include "platform/os/module.h"
#define KB_WAYLAND_CAPABLE 1
#endif

namespace kb::platform {

// Provided by the backend compiled for this platform; only macOS's uses the
// services (its warning when the system withdraws its permission).
std::unique_ptr<InputSynthesizer> make_native_synthesizer(const InputServices& services);
std::string native_notice();

namespace {

// KB_INPUT_BACKEND=null discards all input: a benchmarking aid.
bool null_backend() {
  const char* choice = std::getenv("KB_INPUT_BACKEND");
  return choice != nullptr && std::string_view(choice) == "null";
}

std::string native_description() {
#if defined(_WIN32)
  return "SendInput";
#elif defined(__APPLE__)
  return "Quartz event services (CGEventPost at the HID event tap)";
#else
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return "XTest, but no X display is set";
  return std::string("XTest on the X display \"") + display + "\"";
#endif
}

}  // namespace

#ifdef KB_WAYLAND_CAPABLE
// All the Wayland module takes from the program: the factory's services.
class ProgramHost final : public WaylandHost {
 public:
  explicit ProgramHost(InputServices services) : services_(std::move(services)) {}
  std::filesystem::path state_folder() const override { return services_.state_folder; }
  void write_owner_only_file(const std::filesystem::path& path, std::string_view bytes) const override {
    os::write_owner_only_file(path, bytes);
  }
  void warn(std::string_view text) const override {
    if (services_.warn) services_.warn(text);
  }

 private:
  const InputServices services_;
};
#endif

// Which backend serves this process.
struct InputFactory::Route {
  enum Kind { native, wayland, discard } kind = native;
#ifdef KB_WAYLAND_CAPABLE
  std::unique_ptr<ProgramHost> host;  // what the module refers to
#endif
  WaylandModule* module = nullptr;
  WaylandBackend backend = WaylandBackend::none;
  std::string description;  // completes "Input goes through "
  InputServices services;   // what the native backend may use
};

namespace {

#ifdef KB_WAYLAND_CAPABLE

bool env_is(const char* name, std::string_view value = {}) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' && (value.empty() || value == v);
}

// The module lives in ../lib/kelvoro-bridge/modules when installed, beside the
// program in a build tree.
std::filesystem::path wayland_module_path() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const auto dir = exe.parent_path();
  const auto installed =
      (dir.parent_path() / "lib" / "kelvoro-bridge" / "modules" / KB_WAYLAND_MODULE_NAME).lexically_normal();
  if (std::filesystem::is_regular_file(installed, ec)) return installed;
  return dir / KB_WAYLAND_MODULE_NAME;
}

// On a Wayland session: the module's backend when the desktop offers one,
// XTest through Xwayland otherwise. An X11 session loads nothing of it.
bool choose_wayland(InputFactory::Route& route, InputServices& services) {
  if (!env_is("WAYLAND_DISPLAY") && !env_is("XDG_SESSION_TYPE", "wayland")) return false;
  const auto module = wayland_module_path();
  if (module.empty()) {
    route.description = native_description() +
                        " (the Wayland input module cannot be loaded: the program's own path is unreadable)";
    return true;
  }
  // The module stays loaded for the life of the process: synthesizers made
  // by it may live until the end.
  std::string why;
  auto* entry = reinterpret_cast<kb_wayland_entry_fn*>(os::load_module_entry(module, KB_WAYLAND_ENTRY, why));
  if (entry == nullptr) {
    route.description = native_description() + " (the Wayland input module cannot be loaded: " + why + ")";
    return true;
  }
  route.host = std::make_unique<ProgramHost>(std::move(services));
  WaylandModule* wayland = entry(route.host.get());
  auto choice = wayland->probe();
  if (choice.backend == WaylandBackend::none) {
    route.description = native_description() + " (" + choice.description + ")";
    return true;
  }
  route.kind = InputFactory::Route::wayland;
  route.module = wayland;
  route.backend = choice.backend;
  route.description = std::move(choice.description);
  return true;
}
#endif

// Of the backends, only the Wayland ones use the program's services.
std::unique_ptr<InputFactory::Route> choose([[maybe_unused]] InputServices services) {
  auto route = std::make_unique<InputFactory::Route>();
  if (null_backend()) {
    route->kind = InputFactory::Route::discard;
    route->description = "nothing: KB_INPUT_BACKEND=null discards all input";
    return route;
  }
#ifdef KB_WAYLAND_CAPABLE
  if (choose_wayland(*route, services)) return route;
#endif
  route->description = native_description();
  route->services = std::move(services);
  return route;
}

}  // namespace

InputFactory::InputFactory(InputServices services) : route_(choose(std::move(services))) {}

// The Wayland module is never unloaded, and a module made for this factory
// (which refers to its host) is never freed: the factory outlives what it made.
InputFactory::~InputFactory() = default;

std::unique_ptr<InputSynthesizer> InputFactory::make() const {
  switch (route_->kind) {
    case Route::discard: return std::make_unique<NullSynthesizer>();
    case Route::wayland: return route_->module->create(route_->backend);
    default: return make_native_synthesizer(route_->services);
  }
}

std::string InputFactory::notice() const { return route_->kind == Route::native ? native_notice() : std::string(); }

std::string InputFactory::route() const { return "Input goes through " + route_->description; }

}  // namespace kb::platform
