// The entry point of the Wayland input module (platform/wayland/module.h).
#include "platform/wayland/module.h"

#include "platform/unavailable_synthesizer.h"
#include "platform/wayland/portal/input_synthesizer_portal.h"
#include "platform/wayland/portal/remote_desktop.h"
#include "platform/wayland/portal/restore_token.h"
#include "platform/wayland/wlroots/input_synthesizer_wlroots.h"

#include <exception>
#include <string>

namespace kb::platform::wayland {
namespace {

class Module final : public WaylandModule {
 public:
  explicit Module(const WaylandHost& host) : host_(host) {}

  Choice probe() override {
    try {
      // Virtual devices need no consent: preferred where the compositor has them.
      if (wlroots::compositor_offers_virtual_devices()) {
        return {WaylandBackend::wlroots, "the compositor's virtual pointer and keyboard"};
      }
      std::string why;
      if (const auto offer = portal::probe_portal(why)) {
        return {WaylandBackend::portal,
                "the desktop's RemoteDesktop portal (version " + std::to_string(offer->version) + ")"};
      }
      return {WaylandBackend::none, why};
    } catch (const std::exception& e) {
      return {WaylandBackend::none, e.what()};
    }
  }

  std::unique_ptr<InputSynthesizer> create(WaylandBackend backend) override {
    try {
      switch (backend) {
        case WaylandBackend::portal: return portal::make_portal_synthesizer(restore_token());
        case WaylandBackend::wlroots: return wlroots::make_wlroots_synthesizer();
        default: break;
      }
      return std::make_unique<UnavailableSynthesizer>("this Wayland input backend is not built in");
    } catch (const std::exception& e) {
      return std::make_unique<UnavailableSynthesizer>(e.what());
    }
  }

 private:
  portal::RestoreTokenFile restore_token() const {
    const auto folder = host_.state_folder();
    return portal::RestoreTokenFile(
        folder.empty() ? folder : folder / "remote-desktop-token",
        [host = &host_](const std::filesystem::path& path, std::string_view bytes) {
          host->write_owner_only_file(path, bytes);
        },
        [host = &host_](std::string_view text) { host->warn(text); });
  }

  const WaylandHost& host_;
};

}  // namespace
}  // namespace kb::platform::wayland

// Each call makes a module of its own, bound to that host, that is never
// freed: the synthesizers it makes may live until the process ends.
extern "C" __attribute__((visibility("default"))) kb::platform::WaylandModule* kb_wayland_entry(
    const kb::platform::WaylandHost* host) {
  return new kb::platform::wayland::Module(*host);
}
