// The update check from the window: which dialog follows which reply.
#include "tests/unit/desktop_core_fixture.h"

#include <gtest/gtest.h>

namespace kb::test {
namespace {

using namespace desktop;

// ---- update check ----

TEST(UpdateOutcome, WhichDialogFollowsAReply) {
  const std::string failure_text =
      "Impossible de contacter le serveur de mise à jour.\n\n"
      "Veuillez vérifier votre connexion internet et réessayer.";
  const std::string up_to_date = "Vous utilisez déjà la dernière version de KelvoroBridge (v1.0.0).";
  struct Case {
    HttpsReply reply;
    UpdateDialog::Kind kind;
    const char* latest;  // the question's version
    const char* url;     // the question's download page
  } cases[] = {
      {{true, R"({"version": "1.1", "download_url": "https://dl.example/x"})", {}}, UpdateDialog::question, "1.1",
       "https://dl.example/x"},
      {{true, R"({"version": "2"})", {}}, UpdateDialog::question, "2", "https://home.example"},
      {{true, R"({"version": "1.0.0"})", {}}, UpdateDialog::info, "", ""},
      {{true, R"({"version": "1.0.0.1"})", {}}, UpdateDialog::info, "", ""},
      {{true, R"({"version": "0.9.9"})", {}}, UpdateDialog::info, "", ""},
      {{true, R"({})", {}}, UpdateDialog::info, "", ""},
      {{true, R"({"version": "1.0.0-beta"})", {}}, UpdateDialog::error, "", ""},
      {{true, R"({"version": 1.1})", {}}, UpdateDialog::error, "", ""},
      {{true, "not json", {}}, UpdateDialog::error, "", ""},
      {{true, R"(["1.1"])", {}}, UpdateDialog::error, "", ""},
      {{false, {}, "Connection refused"}, UpdateDialog::error, "", ""},
      {{false, {}, {}}, UpdateDialog::error, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.body + c.reply.error);
    std::string failure;
    const UpdateDialog d = update_outcome(c.reply, "1.0.0", "https://home.example", &failure);
    EXPECT_EQ(d.kind, c.kind);
    EXPECT_EQ(failure.empty(), c.kind != UpdateDialog::error);
    switch (c.kind) {
      case UpdateDialog::question:
        EXPECT_EQ(d.title, "Mise à jour disponible");
        EXPECT_EQ(d.message, "Une nouvelle version (v" + std::string(c.latest) +
                                 ") de Kelvoro est disponible !\n\nVoulez-vous ouvrir le site pour télé"
                                 "charger la dernière version ?");
        EXPECT_EQ(d.latest_version, c.latest);
        EXPECT_EQ(d.download_url, c.url);
        break;
      case UpdateDialog::info:
        EXPECT_EQ(d.title, "Mise à jour");
        EXPECT_EQ(d.message, up_to_date);
        break;
      default:
        EXPECT_EQ(d.title, "Erreur de connexion");
        EXPECT_EQ(d.message, failure_text);
        if (!c.reply.error.empty()) {
          EXPECT_EQ(failure, c.reply.error);
        }
        break;
    }
  }
}

TEST(UpdateRequest, AsksTheSiteOverHttpsWithTheClientsNameAndTimeOut) {
  const HttpsRequest r = manifest_request({"https://kb.example/version.json", "https://kb.example", "/ca.pem"});
  EXPECT_EQ(r.url, "https://kb.example/version.json");
  EXPECT_EQ(r.user_agent, "KelvoroClient/1.0");
  EXPECT_EQ(r.timeout_ms, 5000);
  EXPECT_EQ(r.extra_ca_file, "/ca.pem");
  EXPECT_EQ(manifest_request({"HTTPS://kb.example/version.json", "", ""}).url, "HTTPS://kb.example/version.json");
  for (const char* url : {"http://kb.example/version.json", "ftp://kb.example/v", "kb.example/version.json", ""}) {
    EXPECT_THROW(manifest_request({url, "", ""}), std::runtime_error) << url;
  }
}

TEST_F(DesktopCore, TheCheckShowsThePopupThenClosesItBeforeItsDialog) {
  open();
  struct Case {
    HttpsReply reply;
    bool yes;
    std::string open_error;
    std::vector<std::string> urls;
    const char* record;  // expected in the log, or empty
  } cases[] = {
      {{true, R"({"version": "2", "download_url": "https://dl.example/kb"})", {}}, true, "",
       {"https://dl.example/kb"}, ""},
      {{true, R"({"version": "2"})", {}}, false, "", {}, ""},
      {{true, R"({"version": "2"})", {}}, true, "no browser", {}, "[ERROR] Failed to open download URL: no browser"},
      {{true, R"({"version": "1.0"})", {}}, false, "", {}, ""},
      {{false, {}, "timed out"}, false, "", {}, "[ERROR] Error checking for updates: timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.body + c.reply.error);
    view.calls.clear();
    seam.dialogs.clear();
    seam.urls.clear();
    seam.requests.clear();
    seam.answer_yes = c.yes;
    seam.open_error = c.open_error;
    bool popup_at_dialog = true;
    seam.on_dialog = [&] { popup_at_dialog = view.popup_open; };
    gui->check_for_updates();
    EXPECT_EQ(view.calls,
              std::vector<std::string>{"popup: Mise à jour / Recherche de mises à jour en cours..."});
    ASSERT_EQ(seam.requests.size(), 1u);
    EXPECT_EQ(seam.requests[0].url, "https://www.kelvoro.example/version.json");
    EXPECT_EQ(seam.requests[0].user_agent, "KelvoroClient/1.0");
    EXPECT_EQ(seam.requests[0].timeout_ms, 5000);
    ASSERT_TRUE(seam.pending_reply);
    seam.pending_reply(c.reply);
    EXPECT_FALSE(view.popup_open);
    // The dialog follows through the UI thread's queue.
    EXPECT_TRUE(seam.dialogs.empty());
    seam.run_posted();
    ASSERT_EQ(seam.dialogs.size(), 1u);
    EXPECT_FALSE(popup_at_dialog);
    EXPECT_EQ(seam.urls, c.urls);
    if (*c.record) {
      EXPECT_NE(log_text().find(c.record), std::string::npos) << log_text();
    }
  }
}

TEST_F(DesktopCore, AReplyAfterTheControllerIsGoneShowsNothing) {
  open();
  gui->check_for_updates();
  auto reply = seam.pending_reply;
  gui.reset();
  reply({true, R"({"version": "2"})", {}});
  seam.run_posted();
  EXPECT_TRUE(seam.dialogs.empty());
}

TEST_F(DesktopCore, AFailureInsideAnActionEndsOnlyThatActionWithAnErrorRecord) {
  open();
  seam.dialog_error = "no display left";
  view.docked = false;
  struct Case {
    const char* what;
    std::function<void()> action;
  } cases[] = {
      {"copy", [&] { gui->copy_pairing_code(); }},
      {"invalid port", [&] {
         gui->set_port_text("x");
         gui->toggle_server();
       }},
      {"close without a tray", [&] { gui->hide_window(); }},
      {"newer version", [&] { gui->prompt_update("2.0", "https://example.invalid/get"); }},
      {"tray toggle", [&] {
         gui->set_port_text("y");
         gui->on_tray_action(TrayAction::toggle_server);
         seam.run_posted();
       }},
  };
  for (const auto& c : cases) {
    const std::size_t before = log_text().size();
    EXPECT_NO_THROW(c.action()) << c.what;
    EXPECT_NE(log_text().find("[ERROR] Unexpected failure in the window: no display left", before), std::string::npos)
        << c.what;
  }
  // The controller goes on: the next action works.
  seam.dialog_error.clear();
  gui->set_port_text("9000");
  gui->copy_pairing_code();
  EXPECT_EQ(seam.dialogs.back().title, "Copied");
}

}  // namespace
}  // namespace kb::test
