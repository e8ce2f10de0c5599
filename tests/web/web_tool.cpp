// Pictures and figures of the browser touchpad, from the real bridge (null
// input backend, no display) and a real headless Chromium.
//   kb-web-tool screenshot DIR   phone-size PNGs (360x640 and landscape): web-login.png, web-touchpad.png,
//                                web-landscape.png
//   kb-web-tool bench            page bytes, time to first paint, moves per second, tap to click
#include "tests/web/chromium.h"
#include "tests/web/web_support.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace kb::test {
namespace {

PageBridge start_bridge() { return PageBridge({.env = {"KB_INPUT_BACKEND=null", "DISPLAY"}, .secret = "04931377"}); }

void connect(BrowserPage& page, const PageBridge& bridge) {
  page.open(bridge.url());
  page.click("#secret");
  page.insert_text(bridge.secret());
  page.click("#connect");
  if (!page.wait_for("document.body.dataset.state === 'connected'")) throw std::runtime_error("could not connect");
}

void save(const std::filesystem::path& file, const std::string& png) {
  std::ofstream(file, std::ios::binary) << png;
  std::printf("%s\n", file.c_str());
}

int screenshots(const std::filesystem::path& dir) {
  auto bridge = start_bridge();
  Chromium browser;
  {
    BrowserPage page(browser, 360, 640);
    page.open(bridge.url());
    page.click("#remember");  // shows what "remember" means
    save(dir / "web-login.png", page.screenshot_png());
    page.click("#remember");
    connect(page, bridge);
    page.click("[data-mod=ctrl]");
    save(dir / "web-touchpad.png", page.screenshot_png());
  }
  BrowserPage wide(browser, 640, 360);
  connect(wide, bridge);
  wide.click("#tab-media");
  save(dir / "web-landscape.png", wide.screenshot_png());
  return 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int bench() {
  auto bridge = start_bridge();
  std::size_t bytes = 0;
  const std::vector<std::string> files = {"/",           "/style.css",     "/app.mjs",      "/link.mjs",
                                          "/page.mjs",   "/connection.mjs", "/touchpad.mjs", "/keys.mjs",
                                          "/power.mjs",  "/logic.mjs",     "/gestures.mjs", "/text_model.mjs",
                                          "/session.mjs", "/seal.mjs"};
  for (const auto& path : files) bytes += http_get(bridge.port(), path).body().size();
  std::printf("page bytes (%zu files, uncompressed): %zu\n", files.size(), bytes);

  Chromium browser;
  std::vector<double> paints;
  for (int i = 0; i < 9; ++i) {
    BrowserPage page(browser);
    page.open(bridge.url());
    page.wait_for("performance.getEntriesByName('first-contentful-paint').length > 0");
    paints.push_back(page.eval("performance.getEntriesByName('first-contentful-paint')[0].startTime").to_number<double>());
  }
  std::printf("first contentful paint, median of %zu loads: %.1f ms (min %.1f, max %.1f)\n", paints.size(),
              median(paints), *std::min_element(paints.begin(), paints.end()),
              *std::max_element(paints.begin(), paints.end()));

  // A finger moving without pause, as fast as the browser takes touch events:
  // the page sends one summed move per animation frame.
  BrowserPage page(browser);
  connect(page, bridge);
  page.eval("window.kbFrames = 0; (function f() { kbFrames++; requestAnimationFrame(f); })(); 0");
  const auto r = page.eval("(() => { const p = document.getElementById('pad').getBoundingClientRect();"
                           " return [p.x + 20, p.y + p.height / 2]; })()");
  const BrowserPage::Point start{r.at(0).to_number<double>(), r.at(1).to_number<double>()};
  const double moves0 = page.eval("kbStats.moves").to_number<double>();
  const double frames0 = page.eval("kbFrames").to_number<double>();
  const auto t0 = std::chrono::steady_clock::now();
  page.touch("touchStart", {start}, 0);
  int events = 0;
  while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(3)) {
    std::vector<BrowserPage::Point> path;
    for (int i = 0; i < 16; ++i, ++events) path.push_back({start.x + (events % 200), start.y + (events % 7)});
    page.touch_moves(path, (events - 16) * 2.0, 2.0);
  }
  page.touch("touchEnd", {}, events * 2.0 + 2);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the last frame
  const double moves = page.eval("kbStats.moves").to_number<double>() - moves0;
  const double frames = page.eval("kbFrames").to_number<double>() - frames0;
  std::printf("touch events delivered: %.0f/s; MOUSE_MOVE sent: %.0f/s; animation frames: %.0f/s\n", events / seconds,
              moves / seconds, frames / seconds);

  // Taps one at a time: from the finger lifting to the click's message
  // leaving the page (the page's own clock, kbStats.taps).
  constexpr int TAPS = 25;
  for (int i = 0; i < TAPS; ++i) {
    page.tap({start.x + 40, start.y});
    if (!page.wait_for("kbStats.taps.length >= " + std::to_string(i + 1))) throw std::runtime_error("a tap got lost");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // no double taps
  }
  std::vector<double> taps;
  const boost::json::value measured = page.eval("kbStats.taps");
  for (const auto& t : measured.as_array()) taps.push_back(t.to_number<double>());
  std::sort(taps.begin(), taps.end());
  std::printf("tap to click sent, %zu taps: p50 %.1f ms, p90 %.1f ms, max %.1f ms\n", taps.size(), median(taps),
              taps[taps.size() * 9 / 10], taps.back());
  return 0;
}

}  // namespace
}  // namespace kb::test

int main(int argc, char** argv) {
  try {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "screenshot" && argc > 2) return kb::test::screenshots(argv[2]);
    if (mode == "bench") return kb::test::bench();
    std::fprintf(stderr, "usage: kb-web-tool screenshot DIR | bench\n");
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kb-web-tool: %s\n", e.what());
    return 1;
  }
}
