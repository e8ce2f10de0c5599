#pragma once

#include "platform/input_synthesizer.h"
#include "platform/wayland/portal/restore_token.h"

#include <memory>

namespace kb::platform::portal {

// Asks the desktop for a remote input session at once (its consent dialog
// opens now) and keeps it for the synthesizer's life. `token` keeps the restore
// token on portals that can remember the consent.
std::unique_ptr<InputSynthesizer> make_portal_synthesizer(RestoreTokenFile token);

}  // namespace kb::platform::portal
