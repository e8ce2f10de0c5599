#include "tests/wayland/desktop_support.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kb {

PrivateDesktop::PrivateDesktop() {
  runtime_ = root_ / "runtime";
  std::filesystem::create_directories(runtime_);
  ::chmod(runtime_.c_str(), 0700);
}

PrivateDesktop::~PrivateDesktop() {
  for (auto* p : {&observer_, &portal_, &backend_, &compositor_}) p->reset();
  if (!bus_) return;
  bus_.reset();
  // The document portal's mount in the runtime folder goes once its process
  // saw the bus go.
  test::eventually(
      [&] {
        std::ifstream mounts("/proc/self/mounts");
        const std::string all((std::istreambuf_iterator<char>(mounts)), std::istreambuf_iterator<char>());
        return all.find(runtime_.string()) == std::string::npos;
      },
      20s);
}

void PrivateDesktop::require(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error("the test desktop did not come up: " + what);
}

void PrivateDesktop::start_session_bus(const std::string& desktop, const std::string& portal_file,
                                       const std::vector<std::string>& own, const std::string& wayland_name) {
  wayland_name_ = wayland_name;
  std::filesystem::create_directories(root_ / "home");
  std::filesystem::create_directories(root_ / "portals");
  std::filesystem::copy_file("/usr/share/xdg-desktop-portal/portals/" + portal_file, root_ / "portals" / portal_file);
  const std::string bus = (runtime_ / "bus").string();
  env_ = {"XDG_RUNTIME_DIR=" + runtime_.string(),
          "HOME=" + (root_ / "home").string(),
          "XDG_DESKTOP_PORTAL_DIR=" + (root_ / "portals").string(),
          "XDG_CURRENT_DESKTOP=" + desktop,
          "XDG_SESSION_TYPE=wayland",
          "WAYLAND_DISPLAY=" + wayland_name,
          "DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus,
          "DISPLAY",
          "KB_INPUT_BACKEND"};
  env_.insert(env_.end(), own.begin(), own.end());

  bus_ = start({"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=unix:path=" + bus});
  // Its socket file is there from the bind on, before the daemon listens:
  // the bus is up once it answers.
  require(test::eventually(
              [&] {
                return std::filesystem::exists(bus) &&
                       call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId").has_value();
              },
              60s),
          "the session bus");
  std::vector<std::string> update{"/usr/bin/dbus-update-activation-environment", "XDG_RUNTIME_DIR", "HOME",
                                  "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE", "WAYLAND_DISPLAY"};
  for (const auto& variable : own) update.push_back(variable.substr(0, variable.find('=')));
  test::ChildProcess updated(options(std::move(update)));
  require(updated.wait(30s) == 0, "the bus's activation environment");
}

void PrivateDesktop::start_compositor(std::vector<std::string> argv, const std::string& what) {
  compositor_ = start(std::move(argv));
  require(test::eventually([&] { return std::filesystem::exists(runtime_ / wayland_name_); }, 60s), what);
}

void PrivateDesktop::start_backend(std::vector<std::string> argv, const std::string& bus_name,
                                   const std::string& what) {
  backend_ = start(std::move(argv));
  require(wait_for_name(bus_name), what);
}

void PrivateDesktop::start_portal() {
  portal_ = start({"/usr/libexec/xdg-desktop-portal", "-r"});
  require(wait_for_name("org.freedesktop.portal.Desktop"), "the desktop portal");
}

void PrivateDesktop::start_observer() {
  observer_ = start({KB_OBSERVER});
  log_ = ObserverLog(observer_.get());
  require(observer_->wait_for_output("ready\n", 60s), "the observer's window");
}

test::ChildProcess::Options PrivateDesktop::options(std::vector<std::string> argv) const {
  test::ChildProcess::Options o;
  o.argv = std::move(argv);
  o.cwd = root_.path();
  o.env = env_;
  return o;
}

std::unique_ptr<test::ChildProcess> PrivateDesktop::start(std::vector<std::string> argv) const {
  return std::make_unique<test::ChildProcess>(options(std::move(argv)));
}

std::optional<std::string> PrivateDesktop::call(const std::string& destination, const std::string& path,
                                                const std::string& method,
                                                const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=" + destination, path,
                                method};
  argv.insert(argv.end(), args.begin(), args.end());
  test::ChildProcess send(options(std::move(argv)));
  if (send.wait(30s) != 0) return std::nullopt;
  return send.out();
}

bool PrivateDesktop::has_name(const std::string& name) const {
  const auto reply =
      call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", {"string:" + name});
  return reply && reply->find("boolean true") != std::string::npos;
}

bool PrivateDesktop::wait_for_name(const std::string& name) const {
  return test::eventually([&] { return has_name(name); }, 60s);
}

}  // namespace kb
