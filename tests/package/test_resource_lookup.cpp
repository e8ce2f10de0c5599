// Where the program finds its icon files, for an executable in a build tree,
// in an installed prefix and in an unpacked package, on fake layouts.
#include "service/resources.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kb::test::TempDir;
using kb::test::write_file;

namespace {

struct Layout {
  const char* name;
  std::vector<std::string> dirs;   // created under the root
  std::vector<std::string> files;  // created under the root
  std::string executable;          // relative to the root; need not exist
  std::string resource_dir;        // expected, relative to the root
  std::string logo;                // expected path of "Logo.ico"; empty: the working directory
};

const Layout kLayouts[] = {
    {"installed", {}, {"usr/share/kelvoro-bridge/Logo.ico", "usr/bin/Logo.ico"}, "usr/bin/kelvoro-bridge",
     "usr/share/kelvoro-bridge", "usr/share/kelvoro-bridge/Logo.ico"},
    {"installed, other prefix, dotted path", {}, {"opt/kb/share/kelvoro-bridge/Logo.ico"},
     "opt/kb/bin/../bin/./kelvoro-bridge", "opt/kb/share/kelvoro-bridge", "opt/kb/share/kelvoro-bridge/Logo.ico"},
    {"installed, file beside the executable only", {"usr/share/kelvoro-bridge"}, {"usr/bin/Logo.ico"},
     "usr/bin/kelvoro-bridge", "usr/share/kelvoro-bridge", "usr/bin/Logo.ico"},
    {"installed, file in the parent of the resource folder", {"usr/share/kelvoro-bridge"},
     {"usr/share/Logo.ico", "Logo.ico"}, "usr/bin/kelvoro-bridge", "usr/share/kelvoro-bridge", "usr/share/Logo.ico"},
    {"build tree", {}, {"build/release/Logo.ico", "build/Logo.ico"}, "build/release/kelvoro-bridge",
     "build/release", "build/release/Logo.ico"},
    {"build tree, file in the parent folder", {}, {"build/Logo.ico"}, "build/release/kelvoro-bridge",
     "build/release", "build/Logo.ico"},
    {"share holds no program folder", {"usr/share/other"}, {"usr/Logo.ico", "usr/share/Logo.ico"},
     "usr/bin/kelvoro-bridge", "usr/bin", "usr/Logo.ico"},
    {"program entry in share is a file, not a folder", {}, {"usr/share/kelvoro-bridge"},
     "usr/bin/kelvoro-bridge", "usr/bin", ""},
    {"nothing anywhere", {}, {}, "usr/bin/kelvoro-bridge", "usr/bin", ""},
    // The installed window program lives in lib/kelvoro-bridge and shares the
    // program's files.
    {"installed window program", {}, {"usr/share/kelvoro-bridge/Logo.ico", "usr/lib/kelvoro-bridge/Logo.ico"},
     "usr/lib/kelvoro-bridge/kelvoro-bridge-gui", "usr/share/kelvoro-bridge", "usr/share/kelvoro-bridge/Logo.ico"},
    {"window program in another lib folder", {"opt/share/kelvoro-bridge"}, {"opt/lib/other/Logo.ico"},
     "opt/lib/other/kelvoro-bridge-gui", "opt/lib/other", "opt/lib/other/Logo.ico"},
    // A macOS app bundle: both programs in Contents/MacOS, their files in
    // Contents/Resources.
    {"app bundle", {}, {"KB.app/Contents/Resources/Logo.ico", "KB.app/Contents/MacOS/Logo.ico"},
     "KB.app/Contents/MacOS/KelvoroBridge", "KB.app/Contents/Resources", "KB.app/Contents/Resources/Logo.ico"},
    {"app bundle's window program", {}, {"KB.app/Contents/Resources/Logo.ico"},
     "KB.app/Contents/MacOS/kelvoro-bridge-gui", "KB.app/Contents/Resources", "KB.app/Contents/Resources/Logo.ico"},
    {"a MacOS folder outside a bundle's Contents", {"x/Resources"}, {"x/MacOS/Logo.ico"}, "x/MacOS/KelvoroBridge",
     "x/MacOS", "x/MacOS/Logo.ico"},
};

}  // namespace

TEST(ResourceLookup, ResourceFolderAndCandidateOrderOnFakeLayouts) {
  TempDir cwd;
  const auto old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(cwd.path());
  for (const auto& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    TempDir root;
    for (const auto& d : layout.dirs) std::filesystem::create_directories(root / d);
    for (const auto& f : layout.files) {
      std::filesystem::create_directories((root / f).parent_path());
      write_file(root / f, f);
    }
    const auto exe = root / layout.executable;
    EXPECT_EQ(kb::resource_directory_for(exe), root / layout.resource_dir);
    const auto expected = layout.logo.empty() ? cwd / "Logo.ico" : root / layout.logo;
    EXPECT_EQ(kb::resource_path_for(exe, "Logo.ico"), expected.string());
  }
  std::filesystem::current_path(old_cwd);
}

TEST(ResourceLookup, RunningProgramUsesItsOwnExecutable) {
  const auto exe = std::filesystem::canonical("/proc/self/exe");
  EXPECT_EQ(kb::get_resource_path("No-Such-Logo.ico"), kb::resource_path_for(exe, "No-Such-Logo.ico"));
}

TEST(WindowProgramLookup, InstalledModuleFirstThenBesideTheExecutable) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // created under the root
    std::string executable;
    std::string expected;  // relative to the root
  };
  const Case cases[] = {
      {"installed", {"usr/lib/kelvoro-bridge/kelvoro-bridge-gui", "usr/bin/kelvoro-bridge-gui"},
       "usr/bin/kelvoro-bridge", "usr/lib/kelvoro-bridge/kelvoro-bridge-gui"},
      {"other prefix, dotted path", {"opt/kb/lib/kelvoro-bridge/kelvoro-bridge-gui"},
       "opt/kb/bin/../bin/./kelvoro-bridge", "opt/kb/lib/kelvoro-bridge/kelvoro-bridge-gui"},
      {"build tree", {"build/release/kelvoro-bridge-gui"}, "build/release/kelvoro-bridge",
       "build/release/kelvoro-bridge-gui"},
      {"beside an installed program only", {"usr/bin/kelvoro-bridge-gui"}, "usr/bin/kelvoro-bridge",
       "usr/bin/kelvoro-bridge-gui"},
      {"app bundle", {"KB.app/Contents/MacOS/kelvoro-bridge-gui"}, "KB.app/Contents/MacOS/KelvoroBridge",
       "KB.app/Contents/MacOS/kelvoro-bridge-gui"},
      // A folder of that name is no program.
      {"folder in the installed place",
       {"usr/lib/kelvoro-bridge/kelvoro-bridge-gui/x", "usr/bin/kelvoro-bridge-gui"},
       "usr/bin/kelvoro-bridge", "usr/bin/kelvoro-bridge-gui"},
      // Missing: the place it belongs, which the start error then names.
      {"installed, missing", {}, "usr/bin/kelvoro-bridge", "usr/lib/kelvoro-bridge/kelvoro-bridge-gui"},
      {"build tree, missing", {}, "build/release/kelvoro-bridge", "build/release/kelvoro-bridge-gui"},
  };
  TempDir cwd;
  const auto old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(cwd.path());
  // A program in the working directory is never taken.
  write_file(cwd / "kelvoro-bridge-gui", "x");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    for (const auto& f : c.files) {
      std::filesystem::create_directories((root / f).parent_path());
      write_file(root / f, f);
    }
    EXPECT_EQ(kb::window_program_path_for(root / c.executable), root / c.expected);
  }
  std::filesystem::current_path(old_cwd);
}

TEST(WindowProgramLookup, RunningProgramUsesItsOwnExecutable) {
  const auto exe = std::filesystem::canonical("/proc/self/exe");
  EXPECT_EQ(kb::window_program_path(), kb::window_program_path_for(exe));
}
