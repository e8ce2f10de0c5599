// The file that keeps the portal's restore token: written whole and owner
// only through the files seam, and a write that fails is one warning, never a
// failure of the session that brought the token.
#include "platform/os/files.h"
#include "platform/wayland/portal/restore_token.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace kb {
namespace {

using platform::portal::RestoreTokenFile;

class RestoreToken : public ::testing::Test {
 protected:
  RestoreTokenFile file(const std::filesystem::path& path) {
    return RestoreTokenFile(path, platform::os::write_owner_only_file,
                            [this](std::string_view text) { warnings_.emplace_back(text); });
  }

  test::TempDir dir_;
  std::vector<std::string> warnings_;
};

TEST_F(RestoreToken, IsKeptForTheCurrentUserAloneAndReplacedWhole) {
  const auto path = dir_ / "data" / "remote-desktop-token";  // the folder is made on the way
  const RestoreTokenFile token = file(path);
  EXPECT_TRUE(token.enabled());
  EXPECT_EQ(token.load(), "");

  token.save("a-long-first-token");
  EXPECT_EQ(token.load(), "a-long-first-token");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  token.save("second");
  EXPECT_EQ(test::read_file(path), "second");
  EXPECT_EQ(file(path).load(), "second");  // as the next start reads it
  EXPECT_EQ(warnings_, std::vector<std::string>{});
}

TEST_F(RestoreToken, AWriteThatFailsIsOneWarningAndNoException) {
  // Whatever the user's rights, nothing can be made below a regular file.
  test::write_file(dir_ / "not-a-folder", "");
  const auto path = dir_ / "not-a-folder" / "remote-desktop-token";
  const RestoreTokenFile token = file(path);

  EXPECT_NO_THROW(token.save("token"));
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_NE(warnings_[0].find("Could not keep the desktop's consent to remote input"), std::string::npos)
      << warnings_[0];
  EXPECT_NE(warnings_[0].find(path.string()), std::string::npos) << warnings_[0];
  EXPECT_EQ(token.load(), "");
}

TEST_F(RestoreToken, AnEmptyPathKeepsNothing) {
  const RestoreTokenFile token = file({});
  EXPECT_FALSE(token.enabled());
  token.save("token");
  EXPECT_EQ(token.load(), "");
  EXPECT_EQ(warnings_, std::vector<std::string>{});
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

}  // namespace
}  // namespace kb
