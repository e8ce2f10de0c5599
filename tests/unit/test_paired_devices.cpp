// The list of paired browsers in its file: what survives a restart, what the
// file holds (never a device's key), a bounded list, names cleaned, and a
// damaged file that starts an empty list instead of a crash.
#include "service/logging.h"
#include "service/paired_devices.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kb {
namespace {

class PairedDevicesFile : public ::testing::Test {
 protected:
  PairedDevicesFile() { log::setup(dir.path() / "server.log"); }
  ~PairedDevicesFile() override { log::setup_console_only(); }
  std::filesystem::path file() const { return dir.path() / PairedDevices::FILE_NAME; }
  test::TempDir dir;
};

TEST_F(PairedDevicesFile, APairingSurvivesARestartAndTheFileHoldsNoKey) {
  PairedDevices::Pairing pairing;
  {
    PairedDevices devices(file());
    pairing = devices.pair("Pixel 7 (Chrome)");
    EXPECT_EQ(pairing.key.size(), 64u);
  }
  PairedDevices again(file());
  ASSERT_EQ(again.list().size(), 1u);
  EXPECT_EQ(again.list()[0].name, "Pixel 7 (Chrome)");
  EXPECT_EQ(again.verifier(pairing.id), seal::password_scalar(pairing.key));
  EXPECT_FALSE(again.verifier("0000000000000000"));
  const std::string text = test::read_file(file());
  EXPECT_EQ(text.find(pairing.key), std::string::npos);
  EXPECT_EQ(std::filesystem::status(file()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(PairedDevicesFile, ForgettingOneOrAllIsWrittenAtOnce) {
  PairedDevices devices(file());
  const auto a = devices.pair("a"), b = devices.pair("b");
  EXPECT_TRUE(devices.forget(a.id));
  EXPECT_FALSE(devices.forget(a.id));
  EXPECT_EQ(PairedDevices(file()).list().size(), 1u);
  EXPECT_EQ(devices.forget_all(), 1u);
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_FALSE(devices.verifier(b.id));
}

// Another process (--forget-devices) or a hand that removes the file: a
// running bridge's list follows at its next look.
TEST_F(PairedDevicesFile, AChangeByAnotherProcessIsSeenAtTheNextLook) {
  PairedDevices running(file());
  const auto kept = running.pair("kept");
  EXPECT_EQ(PairedDevices(file()).forget_all(), 1u);
  EXPECT_FALSE(running.verifier(kept.id));
  running.seen(kept.id);
  EXPECT_FALSE(std::filesystem::exists(file())) << "a forgotten device is not written back";
  const auto other = PairedDevices(file()).pair("from elsewhere");
  EXPECT_TRUE(running.verifier(other.id));
}

TEST_F(PairedDevicesFile, TheListIsBoundedAndTheDeviceSeenLongestAgoGoesFirst) {
  PairedDevices devices(file());
  const auto first = devices.pair("first");
  for (std::size_t i = 1; i < PairedDevices::MAX_DEVICES; ++i) devices.pair("n");
  devices.pair("one more");
  EXPECT_EQ(devices.list().size(), PairedDevices::MAX_DEVICES);
  EXPECT_EQ(devices.list().back().name, "one more");
  // Equal last-seen times: the oldest pairing goes.
  EXPECT_FALSE(devices.verifier(first.id));
}

TEST_F(PairedDevicesFile, NamesAreCleanedAndCut) {
  PairedDevices devices(file());
  devices.pair("Phone\n\x1b[31mred");
  devices.pair("");
  devices.pair(std::string(500, 'x'));
  std::string accents;
  for (int i = 0; i < 100; ++i) accents += "\xc3\xa9";  // é
  devices.pair(accents);
  const auto list = devices.list();
  EXPECT_EQ(list[0].name, "Phone[31mred");
  EXPECT_EQ(list[1].name, "Browser");
  EXPECT_EQ(list[2].name, std::string(PairedDevices::MAX_NAME_CHARS, 'x'));
  EXPECT_EQ(list[3].name, accents.substr(0, 2 * PairedDevices::MAX_NAME_CHARS));  // whole characters
}

TEST_F(PairedDevicesFile, ADamagedFileStartsAnEmptyList) {
  for (const std::string text : {"{", "[]", R"({"devices": [{"id": 5}]})", R"({"devices": 3})"}) {
    test::write_file(file(), text);
    PairedDevices devices(file());
    EXPECT_TRUE(devices.list().empty()) << text;
    devices.pair("new");
    EXPECT_EQ(PairedDevices(file()).list().size(), 1u) << text;
  }
}

}  // namespace
}  // namespace kb
