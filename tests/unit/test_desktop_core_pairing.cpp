// The controller on construction and its pairing panel.
#include "tests/unit/desktop_core_fixture.h"

#include <gtest/gtest.h>

namespace kb::test {
namespace {

using namespace desktop;

// ---- construction and the pairing panel ----

TEST_F(DesktopCore, StartsStoppedWithTheSecretAndBothCodesOnShow) {
  open();
  EXPECT_EQ(backend.secret, "12345678");
  EXPECT_FALSE(gui->is_running());
  EXPECT_EQ(gui->connected_device(), "None");
  EXPECT_EQ(gui->port_var(), "8766");
  EXPECT_EQ(gui->password_var(), "");
  expect_stopped_look("#BE185D");
  EXPECT_EQ(s().device_lbl, (LabelLook{"Device Connected: None", P.fg_slate}));
  expect_pairing(8766, "12345678");
  EXPECT_EQ(s().btn_copy, (ButtonLook{"Copy PIN / Password", "#334155", "#475569", true}));
  EXPECT_EQ(s().btn_regenerate, (ButtonLook{"Regenerate PIN", "#334155", "#475569", true}));
  EXPECT_EQ(s().btn_settings, (ButtonLook{"Settings \u2699", "#334155", "#475569", true}));
  EXPECT_TRUE(s().settings_entries_enabled);
  EXPECT_EQ(s().port_text, "8766");
  EXPECT_TRUE(seam.dialogs.empty());
  EXPECT_TRUE(view.calls.empty());
}

TEST_F(DesktopCore, EachWriteOfAFieldRedrawsThePanelForTheShownPortAndSecret) {
  open();
  struct Case {
    const char* port;
    const char* password;
    std::int64_t shown_port;
    const char* shown_secret;
  } cases[] = {
      {"80", "", 8766, "12345678"},  {"9000", "  pw  ", 9000, "pw"},  {" 9001 ", "   ", 9001, "12345678"},
      {"abc", "", 8766, "12345678"}, {"65536", "x y", 8766, "x y"},   {"1024", "", 1024, "12345678"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.port) + " / '" + c.password + "'");
    gui->set_port_text(c.port);
    gui->set_password_text(c.password);
    expect_pairing(c.shown_port, c.shown_secret);
    EXPECT_EQ(s().port_text, c.port);
    EXPECT_EQ(s().password_text, c.password);
  }
  // A write that keeps the value redraws too.
  const int before = view.renders;
  gui->set_port_text("1024");
  EXPECT_GT(view.renders, before);
  EXPECT_TRUE(seam.dialogs.empty());
}

TEST_F(DesktopCore, CopyPutsTheShownSecretOnTheClipboardWithItsDialog) {
  open();
  gui->copy_pairing_code();
  gui->set_password_text(" admin ");
  gui->copy_pairing_code();
  EXPECT_EQ(seam.clipboard, (std::vector<std::string>{"12345678", "admin"}));
  const Dialog copied{"info", "Copied", "Pairing Code copied to clipboard!"};
  EXPECT_EQ(seam.dialogs, (std::vector<Dialog>{copied, copied}));
}

TEST_F(DesktopCore, RegenerateUsesAndSavesTheNewPinAndShowsItUnlessAPasswordIsSet) {
  open();
  backend.next_secrets = {"11112222", "33334444", "55556666"};
  gui->regenerate_pin();
  EXPECT_EQ(backend.secret, "11112222");
  EXPECT_EQ(backend.file_secret, "11112222");
  expect_pairing(8766, "11112222");
  EXPECT_NE(log_text().find("[INFO] Regenerated 8-digit shared secret"), std::string::npos);

  // With a password the PIN is replaced and saved; the panel keeps the password.
  gui->set_password_text("pw");
  gui->regenerate_pin();
  EXPECT_EQ(backend.secret, "33334444");
  EXPECT_EQ(backend.file_secret, "33334444");
  expect_pairing(8766, "pw");

  // A secret file that cannot be written: the new PIN is in use anyway.
  gui->set_password_text("");
  backend.save_error = "read-only folder";
  gui->regenerate_pin();
  EXPECT_EQ(backend.secret, "55556666");
  EXPECT_EQ(backend.file_secret, "33334444");
  expect_pairing(8766, "55556666");
  EXPECT_NE(log_text().find("[ERROR] Could not save regenerated secret: read-only folder"), std::string::npos);
}

}  // namespace
}  // namespace kb::test
