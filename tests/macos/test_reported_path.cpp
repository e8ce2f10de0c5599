// The executable's path as macOS reports it (_NSGetExecutablePath's shape of
// call), against reports made here: through links and dots, too long for the
// first buffer, refused.
#include "platform/posix/reported_path.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

namespace kb::platform::os {
namespace {

namespace fs = std::filesystem;

// A report of `text`, as the system call makes it; counts its calls.
struct Report {
  std::string text;
  int calls = 0;
  int operator()(char* buffer, std::uint32_t* size) {
    ++calls;
    if (*size < text.size() + 1) {
      *size = static_cast<std::uint32_t>(text.size() + 1);
      return -1;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 0;
  }
};

class ReportedPath : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kb-reported-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "sub");
    exe_ = fs::canonical("/proc/self/exe");
    fs::create_symlink(exe_, dir_ / "link");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_, exe_;
};

TEST_F(ReportedPath, TheRealFileBehindLinksAndDots) {
  Report report{(dir_ / "sub" / ".." / "." / "link").string()};
  EXPECT_EQ(reported_executable_path(report), exe_);
  EXPECT_EQ(report.calls, 1);
}

TEST_F(ReportedPath, APathLongerThanTheFirstBufferIsAskedForAgain) {
  std::string path = dir_.string();
  while (path.size() < 5000) path += "/sub/..";
  Report report{path + "/link"};
  EXPECT_EQ(reported_executable_path(report), exe_);
  EXPECT_EQ(report.calls, 2);
}

TEST_F(ReportedPath, RefusalsAndMissingFilesGiveNoPath) {
  int calls = 0;
  // Asks for more room every time: given up after a few tries.
  auto greedy = [&](char*, std::uint32_t* size) {
    ++calls;
    *size += 1;
    return -1;
  };
  EXPECT_EQ(reported_executable_path(greedy), fs::path());
  EXPECT_LE(calls, 4);
  auto refuses = [](char*, std::uint32_t*) { return -1; };
  EXPECT_EQ(reported_executable_path(refuses), fs::path());
  Report missing{(dir_ / "gone").string()};
  EXPECT_EQ(reported_executable_path(missing), fs::path());
  Report folder{dir_.string()};
  EXPECT_EQ(reported_executable_path(folder), fs::path());
  Report empty{""};
  EXPECT_EQ(reported_executable_path(empty), fs::path());
}

}  // namespace
}  // namespace kb::platform::os
