// The real headless bridge injecting into a private Xvfb, driven by a
// WebSocket client over loopback.
#include "tests/integration/input_end_to_end.h"
#include "tests/fakes/fake_commands.h"
#include "tests/support/test_support.h"
#include "tests/support/x11_window.h"
#include "tests/support/xvfb.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <memory>

namespace kb {
namespace {

using namespace std::chrono_literals;
using Events = std::vector<std::string>;

using test::count;
using test::on_display;

// A peer that writes its WebSocket frames as raw bytes, so that a burst of
// messages, or a message and a half, reaches the server in one write.
class RawPeer {
 public:
  explicit RawPeer(std::uint16_t port) {
    namespace asio = boost::asio;
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
    // A reply that never comes fails the test instead of hanging it.
    const timeval limit{10, 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    asio::write(socket_, asio::buffer(std::string_view(
                             "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")));
    const std::size_t head = asio::read_until(socket_, asio::dynamic_buffer(in_), "\r\n\r\n");
    if (in_.rfind("HTTP/1.1 101", 0) != 0) throw std::runtime_error("no upgrade: " + in_);
    in_.erase(0, head);
  }

  // One masked text frame.
  static std::string frame(std::string_view payload) {
    std::string out{'\x81'};
    if (payload.size() < 126) {
      out += static_cast<char>(0x80 | payload.size());
    } else {
      out += static_cast<char>(0x80 | 126);
      out += static_cast<char>(payload.size() >> 8);
      out += static_cast<char>(payload.size() & 0xFF);
    }
    const char mask[4] = {'\x12', '\x34', '\x56', '\x78'};
    out.append(mask, 4);
    for (std::size_t i = 0; i < payload.size(); ++i) out += static_cast<char>(payload[i] ^ mask[i % 4]);
    return out;
  }

  // A masked close frame with code 1000.
  static std::string close_frame() {
    std::string out{'\x88', '\x82'};
    const char mask[4] = {'\x12', '\x34', '\x56', '\x78'};
    out.append(mask, 4);
    out += static_cast<char>(0x03 ^ mask[0]);
    out += static_cast<char>(0xE8 ^ mask[1]);
    return out;
  }

  void write(std::string_view bytes) { boost::asio::write(socket_, boost::asio::buffer(bytes)); }

  // The payload of the next frame from the server (unmasked, short).
  std::string read() {
    namespace asio = boost::asio;
    auto need = [&](std::size_t n) {
      if (in_.size() < n) asio::read(socket_, asio::dynamic_buffer(in_), asio::transfer_at_least(n - in_.size()));
    };
    need(2);
    std::size_t length = static_cast<unsigned char>(in_[1]) & 0x7F, at = 2;
    if (length == 126) {
      need(4);
      length = (static_cast<std::size_t>(static_cast<unsigned char>(in_[2])) << 8) | static_cast<unsigned char>(in_[3]);
      at = 4;
    }
    need(at + length);
    std::string payload = in_.substr(at, length);
    in_.erase(0, at + length);
    return payload;
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_{io_};
  std::string in_;
};

TEST(InputEndToEnd, PointerAndKeysReachTheDisplay) {
  test::Xvfb xvfb;
  test::X11Window window(xvfb.display());
  window.warp(200, 200);
  test::HeadlessBridge bridge(on_display(xvfb.display()));
  test::WsClient client(bridge.port());
  ASSERT_EQ(client.auth(bridge.secret()), R"({"type": "AUTH_RESPONSE", "status": "SUCCESS"})");

  client.send(R"({"type": "MOUSE_MOVE", "dx": 10, "dy": "-5.5"})");
  client.send(R"({"type": "MOUSE_MOVE", "dy": 0.5})");
  EXPECT_TRUE(test::eventually([&] { return window.pointer() == std::pair{210, 195}; }));

  client.send(R"({"type": "MOUSE_CLICK", "button": "right"})");
  client.send(R"({"type": "MOUSE_SCROLL", "clicks": -1})");
  client.send(R"({"type": "KEY_INPUT", "action": "hotkey", "keys": ["ctrl", "c"]})");
  EXPECT_EQ(client.recv(), R"({"type": "KEY_INPUT_RESPONSE", "status": "SUCCESS", "action": "hotkey"})");
  EXPECT_EQ(window.events(8), (Events{"press 3", "release 3", "press 5", "release 5", "down Control_L", "down c",
                                      "up c", "up Control_L"}));

  window.clear();
  client.send(R"({"type": "KEY_INPUT", "action": "write", "text": "Hi \u00e9\ud83d\ude00"})");
  EXPECT_EQ(client.recv(), R"({"type": "KEY_INPUT_RESPONSE", "status": "SUCCESS", "action": "write"})");
  EXPECT_EQ(window.typed(5), "Hi \xc3\xa9\xf0\x9f\x98\x80");

  client.send(R"({"type": "KEY_INPUT", "key": "nosuch"})");
  EXPECT_EQ(client.recv(), R"({"type": "ERROR", "message": "Unknown key name: nosuch"})");
  EXPECT_NE(bridge.log().find("[ERROR] Failed to execute keyboard action: Unknown key name: nosuch"),
            std::string::npos);
  EXPECT_EQ(bridge.log().find("Xwayland"), std::string::npos);
}

// The Wayland backends and the window live in modules of their own: on an X11
// session the headless program maps neither, nor any D-Bus, Wayland client or
// Qt library, even once input went through.
TEST(InputEndToEnd, AnX11SessionMapsNoWaylandDbusOrQtLibrary) {
  test::Xvfb xvfb;
  test::X11Window window(xvfb.display());
  test::HeadlessBridge bridge(on_display(xvfb.display(), {"XDG_SESSION_TYPE=x11"}));
  test::WsClient client(bridge.port());
  ASSERT_EQ(client.auth(bridge.secret()), R"({"type": "AUTH_RESPONSE", "status": "SUCCESS"})");
  client.send(R"({"type": "KEY_INPUT", "key": "shift"})");
  ASSERT_EQ(client.recv(), R"({"type": "KEY_INPUT_RESPONSE", "status": "SUCCESS", "action": "press"})");

  const std::string maps = test::read_file("/proc/" + std::to_string(bridge.process().pid()) + "/maps");
  ASSERT_NE(maps.find("libX11"), std::string::npos) << maps;  // the process read is the bridge
  for (const char* library :
       {"kelvoro-bridge-wayland", "kelvoro-bridge-desktop", "libsystemd", "libdbus", "libwayland", "libQt6"}) {
    EXPECT_EQ(maps.find(library), std::string::npos) << library << " is mapped:\n" << maps;
  }
  EXPECT_NE(bridge.log().find("Input goes through XTest"), std::string::npos) << bridge.log();
}

TEST(InputEndToEnd, MovesArriveWholeAndInOrderWhetherAloneOrInABurst) {
  test::Xvfb xvfb;
  test::X11Window window(xvfb.display());  // reads the pointer on a connection of its own
  window.warp(100, 100);
  test::HeadlessBridge bridge(on_display(xvfb.display()));
  RawPeer peer(bridge.port());
  peer.write(RawPeer::frame(R"({"type": "AUTH", "secret": ")" + bridge.secret() + "\"}"));
  ASSERT_EQ(peer.read(), R"({"type": "AUTH_RESPONSE", "status": "SUCCESS"})");
  const auto move = [](std::string_view members) {
    return RawPeer::frame(R"({"type": "MOUSE_MOVE", )" + std::string(members) + "}");
  };

  // A lone move, and nothing after it.
  peer.write(move(R"("dx": 7)"));
  EXPECT_TRUE(test::eventually([&] { return window.pointer() == std::pair{107, 100}; }, 10s))
      << "at " << window.pointer().first << "," << window.pointer().second;

  // One write: moves that run into the left edge, moves back with half pixels
  // carried, and the first half of one more move. Out of order they would end
  // elsewhere (at x 0 had the moves back come first); the complete ones arrive
  // while the last one is still incomplete.
  std::string burst;
  for (int i = 0; i < 40; ++i) burst += move(R"("dx": -4)");
  for (int i = 0; i < 25; ++i) burst += move(R"("dx": 1, "dy": 0.5)");
  const std::string last = move(R"("dx": 100, "dy": "1")");
  peer.write(burst + last.substr(0, last.size() / 2));
  EXPECT_TRUE(test::eventually([&] { return window.pointer() == std::pair{25, 112}; }, 10s))
      << "at " << window.pointer().first << "," << window.pointer().second;
  peer.write(last.substr(last.size() / 2));
  EXPECT_TRUE(test::eventually([&] { return window.pointer() == std::pair{125, 113}; }, 10s))
      << "at " << window.pointer().first << "," << window.pointer().second;

  // A key press is synced with the X server, so once it is answered every
  // move before it has been taken: none more arrived, none went missing.
  peer.write(RawPeer::frame(R"({"type": "KEY_INPUT", "key": "shift"})"));
  EXPECT_EQ(peer.read(), R"({"type": "KEY_INPUT_RESPONSE", "status": "SUCCESS", "action": "press"})");
  EXPECT_EQ(window.pointer(), (std::pair{125, 113}));
  EXPECT_EQ(count(bridge.log(), "[ERROR]"), 0u) << bridge.log();
}

// Runs of the same event as one: motion comes in as many events as the
// server likes.
Events collapsed(const Events& events) {
  Events out;
  for (const auto& e : events) {
    if (out.empty() || out.back() != e) out.push_back(e);
  }
  return out;
}

std::string click(std::string_view button, std::string_view state) {
  return RawPeer::frame(R"({"type": "MOUSE_CLICK", "button": ")" + std::string(button) + R"(", "state": ")" +
                        std::string(state) + "\"}");
}

void authenticate(RawPeer& peer, const test::HeadlessBridge& bridge) {
  peer.write(RawPeer::frame(R"({"type": "AUTH", "secret": ")" + bridge.secret() + "\"}"));
  ASSERT_EQ(peer.read(), R"({"type": "AUTH_RESPONSE", "status": "SUCCESS"})");
}

TEST(InputEndToEnd, AButtonHeldDownDragsUntilItIsReleased) {
  test::Xvfb xvfb;
  test::X11Window window(xvfb.display());
  window.warp(100, 100);
  window.watch_motion();
  window.clear();
  test::HeadlessBridge bridge(on_display(xvfb.display()));
  RawPeer peer(bridge.port());
  authenticate(peer, bridge);
  peer.write(click("left", "down") + click("left", "down"));
  EXPECT_TRUE(test::eventually([&] { return window.buttons() == 1u; }, 10s));
  peer.write(RawPeer::frame(R"({"type": "MOUSE_MOVE", "dx": 30, "dy": 20})"));
  EXPECT_TRUE(test::eventually([&] { return window.pointer() == std::pair{130, 120}; }, 10s));
  peer.write(click("left", "up") + RawPeer::frame(R"({"type": "MOUSE_CLICK", "button": "middle"})"));
  EXPECT_EQ(collapsed(window.events(5)), (Events{"press 1", "drag 1", "release 1", "press 2", "release 2"}));
  EXPECT_EQ(window.buttons(), 0u);
  EXPECT_EQ(count(bridge.log(), "[ERROR]"), 0u) << bridge.log();
}

// However a connection ends while it holds buttons down, they come up; a
// connection that ends leaves another one's buttons alone.
TEST(InputEndToEnd, NoEndOfAConnectionLeavesItsButtonsHeld) {
  test::Xvfb xvfb;
  test::X11Window window(xvfb.display());
  auto bridge = std::make_unique<test::HeadlessBridge>(on_display(xvfb.display()));
  struct End {
    const char* what;
    std::function<void(std::unique_ptr<RawPeer>&)> end;
  };
  const std::vector<End> ends = {
      // As a client does: its close, the bridge's answer, then the socket goes.
      {"the peer closes",
       [](auto& peer) {
         peer->write(RawPeer::close_frame());
         EXPECT_EQ(peer->read(), "\x03\xe8");
         peer.reset();
       }},
      {"the connection is lost", [](auto& peer) { peer.reset(); }},
      {"a message it sent fails",
       [](auto& peer) {
         peer->write(RawPeer::frame(R"({"type": "MOUSE_MOVE", "dx": "abc"})"));
         EXPECT_EQ(peer->read(), "\x03\xf3");  // 1011
         peer->write(RawPeer::close_frame());
         peer.reset();
       }},
      {"the bridge stops",  // last: it is gone afterwards
       [&](auto&) {
         bridge->process().send_signal(SIGTERM);
         EXPECT_EQ(bridge->process().wait(), 0);
       }},
  };
  for (const auto& e : ends) {
    SCOPED_TRACE(e.what);
    auto peer = std::make_unique<RawPeer>(bridge->port());
    authenticate(*peer, *bridge);
    peer->write(click("left", "down") + click("right", "down") + RawPeer::frame(R"({"type": "MOUSE_MOVE", "dx": 3})"));
    ASSERT_TRUE(test::eventually([&] { return window.buttons() == (1u | 4u); }, 10s)) << window.buttons();
    e.end(peer);
    EXPECT_TRUE(test::eventually([&] { return window.buttons() == 0u; }, 10s)) << window.buttons();
  }
  EXPECT_EQ(count(bridge->log(), "Failed to release"), 0u) << bridge->log();

  bridge = std::make_unique<test::HeadlessBridge>(on_display(xvfb.display()));
  RawPeer holder(bridge->port());
  authenticate(holder, *bridge);
  holder.write(click("left", "down"));
  ASSERT_TRUE(test::eventually([&] { return window.buttons() == 1u; }, 10s));
  {
    test::WsClient other(bridge->port());
    ASSERT_EQ(other.auth(bridge->secret()), R"({"type": "AUTH_RESPONSE", "status": "SUCCESS"})");
    other.send(R"({"type": "MOUSE_CLICK", "button": "right", "state": "down"})");
    ASSERT_TRUE(test::eventually([&] { return window.buttons() == (1u | 4u); }, 10s));
    const std::string closed = "Connection closed by ('127.0.0.1', " + std::to_string(other.local_port()) + ")";
    other.close();
    ASSERT_TRUE(test::eventually([&] { return bridge->log().find(closed) != std::string::npos; }, 10s));
  }
  // The other's end is behind us on the bridge's loop (its record was
  // written in the same turn), and a key press is synced with the X server:
  // once it is answered, whatever that end released has arrived.
  holder.write(RawPeer::frame(R"({"type": "KEY_INPUT", "key": "shift"})"));
  EXPECT_EQ(holder.read(), R"({"type": "KEY_INPUT_RESPONSE", "status": "SUCCESS", "action": "press"})");
  EXPECT_EQ(window.buttons(), 1u) << "only the other's own button came up";
  holder.write(click("left", "up"));
  EXPECT_TRUE(test::eventually([&] { return window.buttons() == 0u; }, 10s));
}

TEST(InputEndToEnd, MovesBeforeAPowerCommandArriveWhileItRuns) {
  // The fake shutdown runs until the test lets it end (60 s at most); PATH
  // holds nothing but the fakes.
  test::FakeCommands fakes;
  const std::string release = fakes.path() + "/release";
  fakes.add("shutdown", 0,
            "i=0; while [ ! -e '" + release + "' ] && [ $i -lt 1200 ]; do /bin/sleep 0.05; i=$((i + 1)); done");
  ASSERT_TRUE(fakes.power_commands_are_fake(fakes.path()));
  test::Xvfb xvfb;
  test::X11Window window(xvfb.display());
  window.warp(100, 100);
  test::HeadlessBridge bridge(on_display(xvfb.display(), {"PATH=" + fakes.path()}));
  RawPeer peer(bridge.port());
  peer.write(RawPeer::frame(R"({"type": "AUTH", "secret": ")" + bridge.secret() + "\"}"));
  ASSERT_EQ(peer.read(), R"({"type": "AUTH_RESPONSE", "status": "SUCCESS"})");

  const std::string move = RawPeer::frame(R"({"type": "MOUSE_MOVE", "dx": 5})");
  peer.write(move + move + RawPeer::frame(R"({"type": "POWER", "action": "shutdown"})"));
  EXPECT_TRUE(test::eventually([&] { return fakes.calls() == "shutdown [-h] [now]\n"; }, 10s)) << fakes.calls();
  EXPECT_TRUE(test::eventually([&] { return window.pointer() == std::pair{110, 100}; }, 10s))
      << "at " << window.pointer().first << "," << window.pointer().second << " while the command runs";
  test::write_file(release, "");
  EXPECT_EQ(peer.read(), R"({"type": "POWER_RESPONSE", "status": "SUCCESS", "action": "shutdown"})");
}

}  // namespace
}  // namespace kb
