// The Wayland input module loaded the way the program loads it, but by a
// process that offers it no symbol at all (this test exports none): that it
// loads with every symbol bound shows that it takes nothing from the program
// by name. What it needs comes through its entry point, and its answers go
// back through the interface it returns. No Wayland display and no session
// bus are reachable here.
#include "platform/wayland/module.h"
#include "tests/support/test_support.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace kb {
namespace {

using platform::WaylandBackend;

class RecordingHost final : public platform::WaylandHost {
 public:
  explicit RecordingHost(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path state_folder() const override { return folder_; }
  void write_owner_only_file(const std::filesystem::path& path, std::string_view) const override {
    writes.push_back(path);
  }
  void warn(std::string_view text) const override { warnings.emplace_back(text); }

  mutable std::vector<std::filesystem::path> writes;
  mutable std::vector<std::string> warnings;

 private:
  std::filesystem::path folder_;
};

std::string failure_of(platform::InputSynthesizer& synthesizer) {
  try {
    synthesizer.click(platform::MouseButton::left);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no failure)";
}

TEST(WaylandModule, LoadsWithoutTheProgramAndAnswersThroughItsEntryPoint) {
  test::TempDir dir;
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);

  void* handle = ::dlopen(KB_WAYLAND_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << ::dlerror();
  auto* entry = reinterpret_cast<kb_wayland_entry_fn*>(::dlsym(handle, KB_WAYLAND_ENTRY));
  ASSERT_NE(entry, nullptr) << ::dlerror();

  // The module keeps the host, and lives, to the end, as in the program.
  static const RecordingHost host(dir / "state");
  static platform::WaylandModule* const module = entry(&host);
  ASSERT_NE(module, nullptr);

  const auto choice = module->probe();
  EXPECT_EQ(choice.backend, WaylandBackend::none);
  EXPECT_EQ(choice.description.rfind("no session bus: ", 0), 0u) << choice.description;

  // Every backend gives a synthesizer, one that says why it cannot work.
  const struct {
    WaylandBackend backend;
    std::string failure;  // how its calls begin to fail
  } cases[] = {
      {WaylandBackend::none, "this Wayland input backend is not built in"},
      {WaylandBackend::portal, "cannot reach the desktop's portal: no session bus"},
      {WaylandBackend::wlroots, ""},  // whatever the compositor connection says
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.backend));
    const auto synthesizer = module->create(c.backend);
    ASSERT_NE(synthesizer, nullptr);
    const std::string failure = failure_of(*synthesizer);
    EXPECT_NE(failure, "(no failure)");
    EXPECT_EQ(failure.rfind(c.failure, 0), 0u) << failure;
  }
  // Nothing was kept and nothing went wrong enough for a record.
  EXPECT_EQ(host.writes, std::vector<std::filesystem::path>{});
  EXPECT_EQ(host.warnings, std::vector<std::string>{});
}

}  // namespace
}  // namespace kb
