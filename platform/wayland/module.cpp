// The entry points of the Wayland input module (platform/wayland/module.h).
#include "platform/wayland/portal/input_synthesizer_portal.h"
#include "platform/wayland/portal/remote_desktop.h"
#include "platform/os/files.h"
#include "platform/unavailable_synthesizer.h"
#include "platform/wayland/module.h"
#include "platform/wayland/wlroots/input_synthesizer_wlroots.h"

#include <cstdio>
#include <exception>
#include <string>

namespace {

void put(char* text, std::size_t size, const std::string& value) {
  if (size > 0) std::snprintf(text, size, "%s", value.c_str());
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int kb_wayland_probe(char* text, std::size_t size) {
  using kb::platform::WaylandBackend;
  // Virtual devices need no consent: preferred where the compositor has them.
  if (kb::platform::wlroots::compositor_offers_virtual_devices()) {
    put(text, size, "the compositor's virtual pointer and keyboard");
    return static_cast<int>(WaylandBackend::wlroots);
  }
  std::string why;
  if (const auto offer = kb::platform::portal::probe_portal(why)) {
    put(text, size, "the desktop's RemoteDesktop portal (version " + std::to_string(offer->version) + ")");
    return static_cast<int>(WaylandBackend::portal);
  }
  put(text, size, why);
  return static_cast<int>(WaylandBackend::none);
}

extern "C" __attribute__((visibility("default"))) kb::platform::InputSynthesizer* kb_wayland_create(
    int backend, const char* state_folder) {
  using kb::platform::WaylandBackend;
  try {
    if (backend == static_cast<int>(WaylandBackend::portal)) {
      const std::string folder = state_folder != nullptr ? state_folder : "";
      kb::platform::portal::RestoreTokenFile token(
          folder.empty() ? std::filesystem::path() : std::filesystem::path(folder) / "remote-desktop-token",
          kb::platform::os::write_owner_only_file,
          [](std::string_view text) { std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data()); });
      return kb::platform::portal::make_portal_synthesizer(std::move(token)).release();
    }
    if (backend == static_cast<int>(WaylandBackend::wlroots)) {
      return kb::platform::wlroots::make_wlroots_synthesizer().release();
    }
    return new kb::platform::UnavailableSynthesizer("this Wayland input backend is not built in");
  } catch (const std::exception& e) {
    return new kb::platform::UnavailableSynthesizer(e.what());
  }
}
