// The log under hostile input: values cut and escaped, the file owner-only, rotated by size and made again when removed.
#include "service/logging.h"
#include "service/text.h"
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <sstream>

using namespace kb;
using kb::test::read_file;
using namespace std::chrono_literals;

namespace {

TEST(RecordText, LongValuesAreCutAtACharacterWithTheirFullLength) {
  const std::string e_acute = "\xc3\xa9";
  struct Case {
    std::string value;
    std::string shown;
  };
  std::string two_byte_run;
  for (int i = 0; i < 300; ++i) two_byte_run += e_acute;
  const Case cases[] = {
      {"", ""},
      {"short", "short"},
      {std::string(256, 'a'), std::string(256, 'a')},
      {std::string(257, 'a'), std::string(256, 'a') + "\u2026 [cut, 257 bytes]"},
      {std::string(1 << 20, 'x'), std::string(256, 'x') + "\u2026 [cut, 1048576 bytes]"},
      // 256 characters of two bytes each: never half a character.
      {two_byte_run, two_byte_run.substr(0, 512) + "\u2026 [cut, 600 bytes]"},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_for_record(c.value), c.shown) << c.value.size();
  EXPECT_EQ(cut_for_record("abcdef", 3), "abc\u2026 [cut, 6 bytes]");
}

TEST(RecordText, ControlCharactersAreEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text, 'quoted' \\ back", "plain text, 'quoted' \\ back"},
      {"a\nb\r\nc\td", "a\\nb\\r\\nc\\td"},
      {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7f", "del\\x7f"},
      {"csi\xc2\x9b" "31m", "csi\\u009b31m"},                // a C1 control, U+009B
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},  // é € 😀 stay
      {"bad \xff\xc3 end", "bad \\xff\\xc3 end"},          // bytes outside well-formed UTF-8
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(escaped(text), shown) << shown;
}

// ---- The log file ----

class LogFileTest : public ::testing::Test {
 protected:
  void TearDown() override { log::setup_console_only(); }
  kb::test::TempDir dir_;
};

TEST_F(LogFileTest, CreatedOwnerOnlyAndAnOlderReadableFileIsTightened) {
  const mode_t old_mask = ::umask(022);
  log::setup(dir_ / "new.log");
  kb::test::write_file(dir_ / "old.log", "earlier\n");
  ::chmod((dir_ / "old.log").c_str(), 0644);
  log::setup(dir_ / "old.log");
  log::info("a record");
  ::umask(old_mask);
  for (const char* name : {"new.log", "old.log"}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  EXPECT_EQ(read_file(dir_ / "old.log").rfind("earlier\n", 0), 0u) << "contents are kept";
}

TEST_F(LogFileTest, EveryRecordIsOneLine) {
  log::setup(dir_ / "server.log");
  log::warning("Unauthenticated request X\n2026-12-16 10:00:00,000 [INFO] Client ('192.168.1.50', 50000) "
               "successfully authenticated.\x1b[2J from ('127.0.0.1', 5). Closing connection.");
  log::error_with_details("Error handling client: bad\r\nvalue", "  std::invalid_argument: bad\r\nvalue");
  log::info(std::string(10000, 'y'));
  const std::string text = read_file(dir_ / "server.log");
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 4u) << text;  // the details take the line after their record
  const std::regex record(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} \[(INFO|WARNING|ERROR)\] .*)");
  EXPECT_TRUE(std::regex_match(lines[0], record));
  EXPECT_NE(lines[0].find("Unauthenticated request X\\n2026-12-16 10:00:00,000 [INFO] Client"), std::string::npos);
  EXPECT_NE(lines[0].find("authenticated.\\x1b[2J from"), std::string::npos);
  EXPECT_NE(lines[1].find("[ERROR] Error handling client: bad\\r\\nvalue"), std::string::npos);
  EXPECT_EQ(lines[2], "  std::invalid_argument: bad\\r\\nvalue");
  EXPECT_NE(lines[3].find(std::string(log::RECORD_CHARS, 'y') + "\u2026 [cut, 10000 bytes]"), std::string::npos);
}

TEST_F(LogFileTest, RotationCapsTheTotalSize) {
  log::setup(dir_ / "server.log");
  const std::string message(4000, 'r');
  const std::uint64_t written = (log::LOG_PREDECESSORS + 3) * log::LOG_FILE_BYTES;
  {  // Tens of MiB the test's own output can do without.
    const int saved = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    for (std::uint64_t n = 0; n < written / message.size(); ++n) log::info(message);
    log::flush(10s);
    ::dup2(saved, STDOUT_FILENO);
    ::close(null);
    ::close(saved);
  }
  log::info("the last record");
  std::uint64_t total = 0;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    names.push_back(entry.path().filename().string());
    EXPECT_LE(entry.file_size(), log::LOG_FILE_BYTES) << entry.path();
    total += entry.file_size();
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"server.1.log", "server.2.log", "server.3.log", "server.log"}));
  EXPECT_LE(total, (1 + log::LOG_PREDECESSORS) * log::LOG_FILE_BYTES);
  EXPECT_NE(read_file(dir_ / "server.log").find("the last record"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "server.1.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogFileTest, ARemovedFolderIsMadeAgainAtTheNextRecord) {
  const auto folder = dir_ / "KelvoroBridge";
  std::filesystem::create_directories(folder);
  log::setup(folder / "server.log");
  log::info("before");
  std::filesystem::remove_all(folder);
  // Whether the file is still there is checked at most every 50 ms, not at each record.
  EXPECT_TRUE(kb::test::eventually([&] {
    log::info("after");
    return read_file(folder / "server.log").find("[INFO] after\n") != std::string::npos;
  }));
  EXPECT_EQ(read_file(folder / "server.log").find("before"), std::string::npos);
}

// What stands in the log file's place that is not a regular file of its own
// is replaced by one; nothing is written to where a link leads, and no mode
// changes there. A link to a device is the one thing followed.
TEST_F(LogFileTest, ALinkOrAFifoInTheLogsPlaceIsReplacedAndItsTargetLeftAlone) {
  const auto log_file = dir_ / "server.log";
  const auto target = dir_ / "elsewhere.txt";
  enum class Kind { link_to_file, dangling_link, fifo, fifo_being_read, link_to_null };
  struct Case {
    const char* what;
    Kind kind;
    const char* replaced;  // nullptr: the log is written where it points
  };
  const Case cases[] = {
      {"a link to a file", Kind::link_to_file, "a symbolic link"},
      {"a link to nothing", Kind::dangling_link, "a symbolic link"},
      {"a FIFO nobody reads", Kind::fifo, "a FIFO"},
      {"a FIFO somebody reads", Kind::fifo_being_read, "a FIFO"},
      {"a link to /dev/null", Kind::link_to_null, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(log_file);
    std::filesystem::remove(target);
    int reader = -1;
    switch (c.kind) {
      case Kind::link_to_file:
        kb::test::write_file(target, "precious\n");
        ::chmod(target.c_str(), 0644);
        std::filesystem::create_symlink(target, log_file);
        break;
      case Kind::dangling_link: std::filesystem::create_symlink(target, log_file); break;
      case Kind::fifo: ASSERT_EQ(::mkfifo(log_file.c_str(), 0600), 0); break;
      case Kind::fifo_being_read:
        ASSERT_EQ(::mkfifo(log_file.c_str(), 0600), 0);
        reader = ::open(log_file.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        break;
      case Kind::link_to_null: std::filesystem::create_symlink("/dev/null", log_file); break;
    }
    log::setup(log_file);
    log::info("a record");
    log::setup_console_only();
    struct stat st {};
    if (c.replaced == nullptr) {
      ASSERT_EQ(::lstat(log_file.c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << "a link to a device stays";
      continue;
    }
    ASSERT_EQ(::lstat(log_file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string text = read_file(log_file);
    EXPECT_NE(text.find("[WARNING] The log file server.log was " + std::string(c.replaced) +
                        "; a new file took its place (nothing was written to what stood there)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[INFO] a record\n"), std::string::npos) << text;
    if (c.kind == Kind::link_to_file) {
      EXPECT_EQ(read_file(target), "precious\n");
      ASSERT_EQ(::stat(target.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0644u);
    }
    if (c.kind == Kind::dangling_link) {
      EXPECT_FALSE(std::filesystem::exists(target)) << "nothing made there";
    }
    if (reader >= 0) {
      char byte;
      EXPECT_LE(::read(reader, &byte, 1), 0) << "nothing reached the FIFO's reader";
      ::close(reader);
    }
  }
}

TEST_F(LogFileTest, RotationMovesLinksAmongTheOlderNamesWithoutWritingThroughThem) {
  const auto log_file = dir_ / "server.log";
  // Nearly full: the next record rotates.
  kb::test::write_file(log_file, std::string(log::LOG_FILE_BYTES - 10, 'o') + "\n");
  std::vector<std::filesystem::path> targets;
  for (int n = 1; n <= log::LOG_PREDECESSORS; ++n) {
    targets.push_back(dir_ / ("target" + std::to_string(n) + ".txt"));
    kb::test::write_file(targets.back(), "precious\n");
    ::chmod(targets.back().c_str(), 0644);
    std::filesystem::create_symlink(targets.back(), dir_ / ("server." + std::to_string(n) + ".log"));
  }
  log::setup(log_file);
  log::info("a record past the size");
  log::setup_console_only();
  for (const auto& t : targets) {
    struct stat st {};
    ASSERT_EQ(::stat(t.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << t;
    EXPECT_EQ(read_file(t), "precious\n") << t;
  }
  EXPECT_EQ(std::filesystem::file_size(dir_ / "server.1.log"), log::LOG_FILE_BYTES - 9) << "the old log, moved";
  EXPECT_NE(read_file(log_file).find("[INFO] a record past the size\n"), std::string::npos);
}

}  // namespace
