// The OS seams of platform/os/ on the system the test runs on: random bytes,
// environment and profile paths (non-ASCII ones too), the data folder built
// from them, owner-only files, the executable's path, sockets kept from
// children and a port used exclusively.
#include "platform/os/files.h"
#include "platform/os/net.h"
#include "platform/os/paths.h"
#include "platform/os/random.h"
#include "service/logging.h"
#include "service/resources.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace kb::platform::os {
namespace {

namespace fs = std::filesystem;

// Sets (or, with nullptr, removes) a variable for this process, in the
// system's wide form where it has one.
void set_env(const std::string& name, const char8_t* value) {
#ifdef _WIN32
  const fs::path n(name);
  SetEnvironmentVariableW(n.c_str(), value ? fs::path(value).c_str() : nullptr);
#else
  if (value) ::setenv(name.c_str(), reinterpret_cast<const char*>(value), 1);
  else ::unsetenv(name.c_str());
#endif
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TempFolder {
 public:
  TempFolder() {
    std::array<unsigned char, 8> bytes{};
    random_bytes(bytes.data(), bytes.size());
    std::string name = "kb-seams-";
    for (unsigned char b : bytes) name += "0123456789abcdef"[b % 16];
    path_ = fs::temp_directory_path() / name;
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(OsSeams, RandomBytesFillTheBufferAndDiffer) {
  std::array<unsigned char, 64> a{}, b{};
  random_bytes(a.data(), a.size());
  random_bytes(b.data(), b.size());
  // 2^-512 for a working source.
  EXPECT_NE(a, b);
  random_bytes(nullptr, 0);
}

// The source hands out 256 bytes a call: a larger buffer is filled to its
// end, every block of it (a zero block has odds of 2^-2048).
TEST(OsSeams, RandomBytesFillBuffersLargerThanOneCallGives) {
  for (std::size_t size : {255u, 256u, 257u, 1000u, 4096u}) {
    SCOPED_TRACE(size);
    std::vector<unsigned char> bytes(size + 1, 0);
    random_bytes(bytes.data(), size);
    for (std::size_t start = 0; start < size; start += 256) {
      const std::size_t end = std::min(size, start + 256);
      if (end - start < 16) continue;  // too short a tail to call unlikely
      EXPECT_TRUE(std::any_of(bytes.begin() + start, bytes.begin() + end, [](unsigned char b) { return b != 0; }))
          << "bytes " << start << " to " << end;
    }
    EXPECT_EQ(bytes[size], 0) << "written past the end";
  }
}

TEST(OsSeams, EnvironmentPathsKeepNonAsciiFoldersAndTellUnsetFromEmpty) {
  const std::u8string folder = u8"C:/Users/J\u00f6rg \u674e/AppData/Roaming";
  set_env("KB_SEAM_TEST", folder.c_str());
  ASSERT_TRUE(environment_path("KB_SEAM_TEST").has_value());
  EXPECT_EQ(*environment_path("KB_SEAM_TEST"), fs::path(folder));
  set_env("KB_SEAM_TEST", u8"");
#ifdef _WIN32
  // Windows cannot hold an empty variable: setting one removes it.
  EXPECT_FALSE(environment_path("KB_SEAM_TEST").has_value());
#else
  ASSERT_TRUE(environment_path("KB_SEAM_TEST").has_value());
  EXPECT_TRUE(environment_path("KB_SEAM_TEST")->empty());
#endif
  set_env("KB_SEAM_TEST", nullptr);
  EXPECT_FALSE(environment_path("KB_SEAM_TEST").has_value());
  EXPECT_FALSE(home_directory().empty());
}

TEST(OsSeams, DataFolderAndLogUnderANonAsciiAppData) {
  TempFolder temp;
  const fs::path appdata = temp.path() / u8"Roaming \u00e9\u00e8 \u674e";
  const auto saved = environment_path("APPDATA");
  set_env("APPDATA", appdata.u8string().c_str());
  EXPECT_EQ(data_folder(), appdata / "KelvoroBridge");
  const fs::path log_file = log::prepare_log_file();
  EXPECT_EQ(log_file, appdata / "KelvoroBridge" / "server.log");
  EXPECT_TRUE(fs::is_directory(appdata / "KelvoroBridge"));
  log::setup(log_file);
  log::info("written under a non-ASCII folder");
  log::setup_console_only();
  EXPECT_NE(read_all(log_file).find("[INFO] written under a non-ASCII folder"), std::string::npos);
  set_env("APPDATA", saved ? saved->u8string().c_str() : nullptr);
}

TEST(OsSeams, OwnerOnlyFileIsRewrittenWholeAndClosedToOthers) {
  TempFolder temp;
  const fs::path file = temp.path() / u8"secr\u00e9t.txt";
  write_owner_only_file(file, "12345678 and more");
  write_owner_only_file(file, "87654321");
  EXPECT_EQ(read_all(file), "87654321");
#ifdef _WIN32
  // Wine keeps no access lists of its own (it reports one made from the
  // file's mode): only Windows can show the list.
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) return;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                  nullptr, &sd),
            ERROR_SUCCESS);
  ASSERT_NE(dacl, nullptr);
  EXPECT_EQ(dacl->AceCount, 1);  // the user, nobody else
  LocalFree(sd);
#else
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
#endif
  EXPECT_THROW(write_owner_only_file(temp.path() / "missing" / "x", "1"), std::system_error);
}

TEST(OsSeams, OnlyASmallRegularFileIsRead) {
  TempFolder temp;
  const fs::path file = temp.path() / "secret.txt";
  struct Case {
    const char* what;
    std::string content;  // written to the file; "(folder)" makes a folder instead
    std::optional<std::string> read;
  };
  const Case cases[] = {
      {"a small file", "  12345678\n", "  12345678\n"},
      {"exactly the limit", std::string(64, '7'), std::string(64, '7')},
      {"one byte more", std::string(65, '7'), std::nullopt},
      {"empty", "", ""},
      {"a folder", "(folder)", std::nullopt},
  };
  for (const Case& c : cases) {
    fs::remove_all(file);
    if (c.content == "(folder)") {
      fs::create_directory(file);
    } else {
      std::ofstream(file, std::ios::binary) << c.content;
    }
    EXPECT_EQ(read_small_regular_file(file, 64), c.read) << c.what;
  }
  fs::remove_all(file);
  EXPECT_EQ(read_small_regular_file(file, 64), std::nullopt) << "missing";
#ifndef _WIN32
  // Nothing here may wait or read without end: a FIFO nobody writes, an
  // endless device, a huge sparse file.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_EQ(read_small_regular_file(file, 64), std::nullopt) << "a FIFO";
  fs::remove(file);
  fs::create_symlink("/dev/zero", file);
  EXPECT_EQ(read_small_regular_file(file, 64), std::nullopt) << "a link to a device";
  fs::remove(file);
  { std::ofstream(file, std::ios::binary) << "x"; }
  fs::resize_file(file, std::uintmax_t(1) << 30);
  EXPECT_EQ(read_small_regular_file(file, 64), std::nullopt) << "a sparse GiB";
  fs::remove(file);

  // A file others may read is made owner-only; one reached through a link
  // (symbolic or a second name) or another user's is not read, and its mode
  // is left alone.
  const fs::path target = temp.path() / "elsewhere.txt";
  std::ofstream(target, std::ios::binary) << "87654321";
  ::chmod(target.c_str(), 0644);
  fs::create_symlink(target, file);
  EXPECT_EQ(read_small_regular_file(file, 64), std::nullopt) << "a symbolic link";
  fs::remove(file);
  fs::create_hard_link(target, file);
  EXPECT_EQ(read_small_regular_file(file, 64), std::nullopt) << "a second name";
  fs::remove(file);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "never changed through a link";
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
    EXPECT_EQ(read_small_regular_file(target, 64), std::nullopt) << "another user's";
    ASSERT_EQ(::chown(target.c_str(), 0, 0), 0);
  }
  EXPECT_EQ(read_small_regular_file(target, 64), "87654321");
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file itself is tightened";
#endif
}

TEST(OsSeams, ExecutablePathIsThisProgram) {
  const fs::path exe = executable_path();
  ASSERT_FALSE(exe.empty());
  EXPECT_TRUE(exe.is_absolute());
  EXPECT_TRUE(fs::is_regular_file(exe));
  // unit_core, or windows_unit_tests.exe
  EXPECT_NE(exe.stem().string().find("unit"), std::string::npos) << exe;
}

TEST(OsSeams, SocketsAreKeptFromChildrenAndPortsAreExclusive) {
  namespace asio = boost::asio;
  using tcp = asio::ip::tcp;
  asio::io_context io;
  tcp::acceptor first(io, tcp::v4());
  ASSERT_FALSE(use_port_exclusively(static_cast<NativeSocket>(first.native_handle())));
  first.bind({asio::ip::make_address("127.0.0.1"), 0});
  first.listen();
  keep_from_children(static_cast<NativeSocket>(first.native_handle()));
#ifdef _WIN32
  DWORD flags = 0;
  ASSERT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(first.native_handle())), &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
#else
  EXPECT_NE(::fcntl(first.native_handle(), F_GETFD) & FD_CLOEXEC, 0);
#endif
  // A second listener on the same port, readied the same way, is refused.
  tcp::acceptor second(io, tcp::v4());
  ASSERT_FALSE(use_port_exclusively(static_cast<NativeSocket>(second.native_handle())));
  boost::system::error_code ec;
  second.bind(first.local_endpoint(), ec);
  EXPECT_EQ(ec, asio::error::address_in_use) << ec.message();
  // Where a refused exclusive bind is tried once more without the option, that
  // plain bind is refused as well while another socket listens on the port.
  if (retry_without_exclusive_use(ec)) {
    tcp::acceptor plain(io, tcp::v4());
    plain.bind(first.local_endpoint(), ec);
    EXPECT_EQ(ec, asio::error::address_in_use) << ec.message();
  }
}

TEST(OsSeams, CommonSocketErrorsReadAlikeOnEverySystem) {
#ifdef _WIN32
  const int in_use = WSAEADDRINUSE, denied = WSAEACCES, not_here = WSAEADDRNOTAVAIL;
#else
  const int in_use = EADDRINUSE, denied = EACCES, not_here = EADDRNOTAVAIL;
#endif
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {in_use, "Address already in use"},
      {denied, "Permission denied"},
      {not_here, "Cannot assign requested address"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe_socket_error({c.code, boost::system::system_category()}), c.text) << c.code;
  }
}

}  // namespace
}  // namespace kb::platform::os
