// The secret file, the data folder and the resource lookup, in a temporary
// working directory.
#include "service/credentials.h"
#include "service/logging.h"
#include "service/resources.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <regex>
#include <vector>

using namespace kb;
using kb::test::read_file;
using kb::test::write_file;

namespace {

class InTempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    log::setup(dir_ / "test.log");
  }
  void TearDown() override { std::filesystem::current_path(old_); }
  std::string log_text() const { return read_file(dir_ / "test.log"); }

  kb::test::TempDir dir_;
  std::filesystem::path old_;
};

bool is_pin(const std::string& s) {
  return s.size() == 8 && s.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

TEST_F(InTempDir, SecretFileIsKeptWhenItHoldsEightDigits) {
  for (const char* content : {"00412345", "00412345\n", "  00412345\r\n"}) {
    write_file("secret.txt", content);
    EXPECT_EQ(load_or_generate_secret(), "00412345");
    EXPECT_EQ(read_file("secret.txt"), content) << "a good file is not rewritten";
  }
  EXPECT_EQ(log_text(), "");
}

TEST_F(InTempDir, MalformedSecretFileIsReplacedSilently) {
  for (const char* content : {"1234567", "1234567a", "", "123456789", "\xEF\xBB\xBF" "12345678", "1234 5678"}) {
    write_file("secret.txt", content);
    const auto secret = load_or_generate_secret();
    EXPECT_TRUE(is_pin(secret)) << secret;
    EXPECT_EQ(read_file("secret.txt"), secret) << "rewritten whole, no line end";
  }
  EXPECT_EQ(log_text().find("ERROR"), std::string::npos);
  EXPECT_NE(log_text().find("[INFO] Generated new 8-digit shared secret and saved to secret.txt"), std::string::npos);
}

TEST_F(InTempDir, InvalidUtf8IsAReadErrorAndTheSecretIsReplaced) {
  write_file("secret.txt", "1234\xff""678");
  EXPECT_TRUE(is_pin(load_or_generate_secret()));
  EXPECT_NE(log_text().find("[ERROR] Error reading secret file: "), std::string::npos);
}

TEST_F(InTempDir, NewSecretIsOwnerOnlyAndSurvivesAnUnwritableFile) {
  const auto secret = load_or_generate_secret();
  struct stat st {};
  ASSERT_EQ(::stat("secret.txt", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_EQ(load_or_generate_secret(), secret);

  // A directory in the secret file's place can be neither read nor written.
  std::filesystem::remove("secret.txt");
  std::filesystem::create_directory("secret.txt");
  const auto other = load_or_generate_secret();
  EXPECT_TRUE(is_pin(other));
  EXPECT_NE(log_text().find("[ERROR] Could not write new secret to file: "), std::string::npos);
}

TEST_F(InTempDir, ASecretFileThatIsALinkIsReplacedNotItsTarget) {
  // secret.txt points at a file that holds no PIN (someone's notes).
  write_file("notes.txt", "my notes\n");
  ::chmod("notes.txt", 0644);
  std::filesystem::create_symlink("notes.txt", "secret.txt");
  const auto secret = load_or_generate_secret();
  EXPECT_TRUE(is_pin(secret));
  EXPECT_EQ(read_file("notes.txt"), "my notes\n") << "the link's target is left alone";
  struct stat st {};
  ASSERT_EQ(::stat("notes.txt", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644);
  ASSERT_EQ(::lstat("secret.txt", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link itself is replaced by the new file";
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_EQ(read_file("secret.txt"), secret);
  // Nothing is left over beside it.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(".")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"notes.txt", "secret.txt", "test.log"}));
}

TEST_F(InTempDir, DataFolderFollowsAppdata) {
  const char* old_appdata = std::getenv("APPDATA");
  const std::string saved = old_appdata ? old_appdata : "";
  ::setenv("APPDATA", (dir_ / "roaming").c_str(), 1);
  EXPECT_EQ(log::prepare_log_file(), dir_ / "roaming" / "KelvoroBridge" / "server.log");
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "roaming" / "KelvoroBridge"));
  ::setenv("APPDATA", "", 1);
  EXPECT_EQ(log::prepare_log_file(), std::filesystem::path("KelvoroBridge") / "server.log");
  write_file(dir_ / "afile", "x");
  ::setenv("APPDATA", (dir_ / "afile").c_str(), 1);
  EXPECT_EQ(log::prepare_log_file(), std::filesystem::path("server.log"));
  ::unsetenv("APPDATA");
  EXPECT_EQ(data_folder(), std::filesystem::path(std::getenv("HOME")) / "KelvoroBridge");
  if (old_appdata) ::setenv("APPDATA", saved.c_str(), 1);
}

TEST_F(InTempDir, LogLinesHaveTheRecordFormat) {
  log::info("hello");
  log::warning("careful");
  log::error_with_details("broken", "  detail line");
  const auto text = log_text();
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} \[INFO\] hello\n)")))
      << text;
  EXPECT_NE(text.find("[WARNING] careful\n"), std::string::npos);
  EXPECT_NE(text.find("[ERROR] broken\n  detail line\n"), std::string::npos);
}

TEST_F(InTempDir, ResourceLookupFallsBackToTheWorkingDirectory) {
  const auto missing = get_resource_path("No-Such-Logo.ico");
  EXPECT_EQ(missing, (dir_.path() / "No-Such-Logo.ico").string());
  EXPECT_FALSE(std::filesystem::exists(missing));
  // Beside the executable (the test binary's folder) comes before the working directory.
  const auto exe_dir = std::filesystem::canonical("/proc/self/exe").parent_path();
  write_file(exe_dir / "kb-resource-probe.txt", "x");
  write_file("kb-resource-probe.txt", "y");
  EXPECT_EQ(get_resource_path("kb-resource-probe.txt"), (exe_dir / "kb-resource-probe.txt").string());
  std::filesystem::remove(exe_dir / "kb-resource-probe.txt");
}
