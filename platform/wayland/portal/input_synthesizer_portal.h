#pragma once

#include "platform/input_synthesizer.h"

#include <filesystem>
#include <memory>

namespace kb::platform::portal {

// Asks the desktop for a remote input session at once (its consent dialog
// opens now) and keeps it for the synthesizer's life. `token_file` keeps the
// restore token on portals that can remember the consent.
std::unique_ptr<InputSynthesizer> make_portal_synthesizer(const std::filesystem::path& token_file);

}  // namespace kb::platform::portal
