#include "tests/web/chromium.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <csignal>
#include <regex>
#include <stdexcept>
#include <thread>

namespace kb::test {
namespace json = boost::json;

namespace {

double epoch_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Base64 as the protocol sends screenshots.
std::string base64_decode(std::string_view in) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : in) {
    const auto pos = alphabet.find(c);
    if (pos == std::string::npos) continue;
    buffer = (buffer << 6) | static_cast<unsigned>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  return out;
}

}  // namespace

Chromium::Chromium() {
  ChildProcess::Options o;
  o.argv = {"/usr/lib/chromium/chromium",
            "--headless",
            "--no-sandbox",
            "--disable-gpu",
            "--disable-quic",
            "--no-first-run",
            "--no-default-browser-check",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--disable-extensions",
            "--disable-dev-shm-usage",
            "--mute-audio",
            "--user-data-dir=" + (profile_ / "profile").string(),
            "--remote-debugging-port=0",
            "about:blank"};
  // Its own home and no display: nothing of the machine's session is touched.
  o.env = {"DISPLAY", "WAYLAND_DISPLAY", "HOME=" + profile_.path().string(),
           "XDG_CONFIG_HOME=" + (profile_ / "config").string(), "XDG_CACHE_HOME=" + (profile_ / "cache").string(),
           "DBUS_SESSION_BUS_ADDRESS=disabled:"};
  process_ = std::make_unique<ChildProcess>(o);
  // It says where its DevTools endpoint listens (a port of its own choosing).
  const std::regex endpoint(R"(DevTools listening on ws://127\.0\.0\.1:([0-9]+)(/devtools/browser/[^\s]+))");
  std::smatch m;
  std::string err;
  const bool up = eventually(
      [&] {
        err = process_->err();
        return std::regex_search(err, m, endpoint) || !process_->running();
      },
      60s);
  if (!up || !std::regex_search(err, m, endpoint)) throw std::runtime_error("chromium did not start: " + err);
  devtools_ = std::make_unique<WsClient>(static_cast<std::uint16_t>(std::stoi(m[1])), m[2].str());
}

Chromium::~Chromium() {
  try {
    devtools_->send(R"({"id": 0, "method": "Browser.close"})");
  } catch (const std::exception&) {
  }
  if (!process_->wait(10s)) process_->send_signal(SIGKILL);
  process_->wait(10s);
}

json::value Chromium::call(const std::string& method, json::object params, const std::string& session) {
  const std::int64_t id = next_id_++;
  json::object request{{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!session.empty()) request["sessionId"] = session;
  devtools_->send(json::serialize(request));
  for (;;) {
    const auto text = devtools_->recv(60s);
    if (!text) throw std::runtime_error("the DevTools connection closed during " + method);
    json::value reply = json::parse(*text);
    const json::object& o = reply.as_object();
    const auto* rid = o.if_contains("id");
    if (!rid || rid->to_number<std::int64_t>() != id) continue;  // an event, or another reply
    if (const auto* error = o.if_contains("error")) {
      throw std::runtime_error(method + " failed: " + json::serialize(*error));
    }
    return o.at("result");
  }
}

void Chromium::call_all(const std::vector<std::pair<std::string, json::object>>& commands, const std::string& session) {
  const std::int64_t first = next_id_;
  for (const auto& [method, params] : commands) {
    json::object request{{"id", next_id_++}, {"method", method}, {"params", params}, {"sessionId", session}};
    devtools_->send(json::serialize(request));
  }
  for (std::int64_t left = next_id_ - first; left > 0;) {
    const auto text = devtools_->recv(60s);
    if (!text) throw std::runtime_error("the DevTools connection closed");
    const json::value reply = json::parse(*text);
    const auto* rid = reply.as_object().if_contains("id");
    if (rid && rid->to_number<std::int64_t>() >= first) --left;
  }
}

BrowserPage::BrowserPage(Chromium& browser, int width, int height) : browser_(browser) {
  target_ = std::string(browser_.call("Target.createTarget", {{"url", "about:blank"}}).at("targetId").as_string());
  session_ = std::string(
      browser_.call("Target.attachToTarget", {{"targetId", target_}, {"flatten", true}}).at("sessionId").as_string());
  browser_.call("Emulation.setDeviceMetricsOverride",
                {{"width", width}, {"height", height}, {"deviceScaleFactor", 2}, {"mobile", true}}, session_);
  browser_.call("Emulation.setTouchEmulationEnabled", {{"enabled", true}, {"maxTouchPoints", 5}}, session_);
}

BrowserPage::~BrowserPage() {
  try {
    browser_.call("Target.closeTarget", {{"targetId", target_}});
  } catch (const std::exception&) {
  }
}

void BrowserPage::open(const std::string& url) {
  browser_.call("Page.navigate", {{"url", url}}, session_);
  if (!wait_for("document.readyState === 'complete'")) throw std::runtime_error("the page did not load: " + url);
}

json::value BrowserPage::eval(const std::string& expression) {
  const json::value r = browser_.call(
      "Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}}, session_);
  if (const auto* ex = r.as_object().if_contains("exceptionDetails")) {
    throw std::runtime_error("script failed: " + expression + ": " + json::serialize(*ex));
  }
  const auto& result = r.at("result").as_object();
  const auto* value = result.if_contains("value");
  return value ? *value : json::value();
}

std::string BrowserPage::text(const std::string& expression) {
  const json::value v = eval(expression);
  return v.is_string() ? std::string(v.get_string()) : json::serialize(v);
}

std::vector<std::string> BrowserPage::history() {
  const json::value r = browser_.call("Page.getNavigationHistory", {}, session_);
  std::vector<std::string> urls;
  for (const auto& e : r.at("entries").as_array()) urls.emplace_back(e.at("url").as_string());
  return urls;
}

bool BrowserPage::wait_for(const std::string& expression, std::chrono::milliseconds timeout) {
  return eventually(
      [&] {
        const json::value v = eval("Boolean(" + expression + ")");
        return v.is_bool() && v.get_bool();
      },
      timeout);
}

BrowserPage::Point BrowserPage::center_of(const std::string& selector) {
  const json::value v = eval("(() => { const r = document.querySelector(" + json::serialize(json::value(selector)) +
                             ").getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()");
  return {v.at(0).to_number<double>(), v.at(1).to_number<double>()};
}

void BrowserPage::click(const std::string& selector) {
  const Point p = center_of(selector);
  // Stamped 30 ms apart, so on the pad it is a tap however slowly it arrives.
  const double at = epoch_seconds();
  for (const char* type : {"mousePressed", "mouseReleased"}) {
    browser_.call("Input.dispatchMouseEvent",
                  {{"type", type}, {"x", p.x}, {"y", p.y}, {"button", "left"}, {"clickCount", 1},
                   {"timestamp", type[5] == 'P' ? at : at + 0.03}},
                  session_);
  }
}

void BrowserPage::insert_text(const std::string& text) { browser_.call("Input.insertText", {{"text", text}}, session_); }

void BrowserPage::compose(const std::string& text) {
  // The caret at its end; composing text here is ASCII (Pinyin letters), one unit a character.
  const auto end = static_cast<std::int64_t>(text.size());
  browser_.call("Input.imeSetComposition", {{"text", text}, {"selectionStart", end}, {"selectionEnd", end}}, session_);
}

void BrowserPage::reload() {
  eval("window.kbBeforeReload = true");
  browser_.call("Page.reload", {}, session_);
  if (!wait_for("!window.kbBeforeReload && document.readyState === 'complete'")) throw std::runtime_error("no reload");
}

void BrowserPage::key(const std::string& key, int virtual_key) {
  for (const char* type : {"rawKeyDown", "keyUp"}) {
    browser_.call("Input.dispatchKeyEvent",
                  {{"type", type}, {"key", key}, {"code", key}, {"windowsVirtualKeyCode", virtual_key}}, session_);
  }
}

void BrowserPage::touch(const std::string& type, const std::vector<Point>& points, double at_ms) {
  if (type == "touchStart" && at_ms == 0) epoch_ = epoch_seconds();
  json::array list;
  int id = 0;
  for (const auto& p : points) list.push_back(json::object{{"x", p.x}, {"y", p.y}, {"id", id++}});
  browser_.call("Input.dispatchTouchEvent",
                {{"type", type}, {"touchPoints", std::move(list)}, {"timestamp", epoch_ + at_ms / 1000}}, session_);
}

void BrowserPage::touch_moves(const std::vector<Point>& path, double first_ms, double step_ms) {
  std::vector<std::pair<std::string, json::object>> commands;
  for (std::size_t i = 0; i < path.size(); ++i) {
    commands.push_back({"Input.dispatchTouchEvent",
                        {{"type", "touchMove"},
                         {"touchPoints", json::array{json::object{{"x", path[i].x}, {"y", path[i].y}, {"id", 0}}}},
                         {"timestamp", epoch_ + (first_ms + i * step_ms) / 1000}}});
  }
  browser_.call_all(commands, session_);
}

void BrowserPage::swipe(Point from, Point to, int steps, double step_ms, int fingers, double finger_gap) {
  auto at = [&](double f) {
    std::vector<Point> pts;
    for (int i = 0; i < fingers; ++i) {
      pts.push_back({from.x + (to.x - from.x) * f + i * finger_gap, from.y + (to.y - from.y) * f});
    }
    return pts;
  };
  touch("touchStart", at(0), 0);
  for (int s = 1; s <= steps; ++s) touch("touchMove", at(static_cast<double>(s) / steps), s * step_ms);
  touch("touchEnd", {}, (steps + 1) * step_ms);
}

void BrowserPage::tap(Point at, int fingers) {
  std::vector<Point> pts;
  for (int i = 0; i < fingers; ++i) pts.push_back({at.x + i * 60, at.y});
  touch("touchStart", pts, 0);
  touch("touchEnd", {}, 40);
}

std::string BrowserPage::screenshot_png() {
  const json::value r = browser_.call("Page.captureScreenshot", {{"format", "png"}}, session_);
  return base64_decode(r.at("data").as_string());
}

}  // namespace kb::test
