// The update check from its popup to the dialog each reply of the site ends in.
#include "tests/integration/update_check_fixture.h"

#include <gtest/gtest.h>

namespace kb::desktop {
namespace {

TEST_F(UpdateCheck, PopupIsABorderlessWindowCentredOverTheMainWindow) {
  serve(R"({"version": "1.0.0"})");
  // A default family unlike the substitute for a missing "Segoe UI" shows
  // whether the popup falls back to it.
  test::use_a_distinct_default_family();
  for (const auto& [w, h, x, y] : {std::array{421, 719, 101 + 50, 57 + 299}, std::array{301, 101, 101 - 10, 57 - 10}}) {
    main_.setFixedSize(w, h);
    QTest::qWait(20);
    gui_.check_for_updates();
    QWidget* popup = find_popup();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->pos(), QPoint(x, y)) << w << "x" << h;
    EXPECT_EQ(popup->size(), QSize(320, 120));
    EXPECT_EQ(popup->minimumSize(), popup->maximumSize());
    EXPECT_TRUE(popup->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(popup->windowTitle(), "Mise à jour");
    EXPECT_EQ(popup->parentWidget(), &main_);
    EXPECT_EQ(popup->windowModality(), Qt::WindowModal);
    EXPECT_EQ(test::transient_for(popup), main_.winId());
    EXPECT_EQ(QApplication::activeModalWidget(), popup);
    const auto labels = popup->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0]->text(), "Recherche de mises à jour en cours...");
    EXPECT_EQ(QFontInfo(labels[0]->font()).family(), test::expected_ui_family());
    EXPECT_EQ(labels[0]->font().pointSize(), 10);
    EXPECT_TRUE(labels[0]->font().bold());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seam_.dialogs.empty(); }, 20000));
    QTest::qWait(20);
    EXPECT_EQ(find_popup(), nullptr);
    seam_.dialogs.clear();
  }
}

TEST_F(UpdateCheck, NewerVersionAsksAndOpensTheDownloadPageOnYes) {
  struct Case {
    std::string manifest, version, url;
  };
  const Case cases[] = {
      {R"({"version": "1.1", "download_url": "https://dl.example/kb?x=1&y=%20"})", "1.1",
       "https://dl.example/kb?x=1&y=%20"},
      // Without "download_url" the web site's home page is opened.
      {R"({"version": "2"})", "2", trusted_->base_url},
  };
  for (const auto& c : cases) {
    serve(c.manifest);
    const Dialog d = check();
    EXPECT_EQ(d.kind, "ask") << c.manifest;
    EXPECT_EQ(d.title, "Mise à jour disponible");
    EXPECT_EQ(d.message, newer_text(c.version));
    EXPECT_EQ(seam_.opened, std::vector<std::string>{c.url});
  }
  const std::string requests = test::read_file(trusted_->docroot / "requests.log");
  EXPECT_NE(requests.find("/version.json KelvoroClient/1.0\n"), std::string::npos) << requests;
}

TEST_F(UpdateCheck, ADownloadUrlThatIsNotAnHttpsPageOpensTheHomePageWithAWarning) {
  for (const char* url : {"javascript:alert(1)", "file:///etc/passwd", "/usr/bin/xterm", "--help",
                          "smb://share.example/setup.exe", "http://127.0.0.1:8766/#pin=12345678"}) {
    serve(std::string(R"({"version": "1.1", "download_url": ")") + url + "\"}");
    const auto before = log_text().size();
    seam_.opened.clear();
    EXPECT_EQ(check().kind, "ask") << url;
    EXPECT_EQ(seam_.opened, std::vector<std::string>{trusted_->base_url}) << url;
    const std::string added = log_text().substr(before);
    EXPECT_NE(added.find("[WARNING] The update manifest's download URL is not an https web address, the home page "
                         "is offered: " +
                         std::string(url)),
              std::string::npos)
        << added;
  }
}

TEST_F(UpdateCheck, AnsweringNoOrABrowserThatFailsOpensNothing) {
  serve(R"({"version": "1.1"})");
  seam_.answer_yes = false;
  EXPECT_EQ(check().kind, "ask");
  EXPECT_TRUE(seam_.opened.empty());

  seam_.answer_yes = true;
  seam_.fail_open = true;
  const auto before = log_text().size();
  EXPECT_EQ(check().kind, "ask");
  QTest::qWait(50);
  EXPECT_EQ(seam_.dialogs.size(), 1u);
  const std::string added = log_text().substr(before);
  EXPECT_NE(added.find("[ERROR] Failed to open download URL: no browser here"), std::string::npos) << added;
  EXPECT_EQ(added.find("Error checking for updates"), std::string::npos);
}

TEST_F(UpdateCheck, SameOrOlderVersionsAreUpToDate) {
  for (const char* manifest : {R"({"version": "1.0.0"})", R"({"version": "1.0"})", R"({"version": "1.0.0.1"})",
                               R"({"version": "0.9.9"})", R"({"download_url": "https://dl.example/"})"}) {
    serve(manifest);
    const Dialog d = check();
    EXPECT_EQ(d.kind, "info") << manifest;
    EXPECT_EQ(d.title, "Mise à jour");
    EXPECT_EQ(d.message, UP_TO_DATE);
  }
}

TEST_F(UpdateCheck, RedirectsAreFollowedButNeverDownToPlainHttp) {
  serve(std::nullopt);
  test::write_file(trusted_->docroot / "moved.json", R"({"version": "3.0"})");
  test::write_file(trusted_->docroot / "version.json.redirect", "/moved.json");
  EXPECT_EQ(check().message, newer_text("3.0"));

  test::write_file(trusted_->docroot / "version.json.redirect", "http://127.0.0.1:1/moved.json");
  expect_failure("redirect to http");
}

TEST_F(UpdateCheck, ManifestsThatCannotBeUnderstoodAndErrorStatusesAreConnectionErrors) {
  const std::optional<std::string> bodies[] = {
      R"({"version": "1.0.0-beta"})",
      R"({"version": 1.1})",
      R"({"version": null})",
      R"({"version": "2", "download_url": 7})",
      "this is not json",
      R"([{"version": "2"}])",
      "{\"version\": \"2\", \"notes\": \"\xc3\x28\"}",
      std::nullopt,  // 404
  };
  for (const auto& body : bodies) {
    serve(body);
    expect_failure(body.value_or("404"));
  }
  EXPECT_NE(log_text().find("Not Found"), std::string::npos);
}

TEST_F(UpdateCheck, ACertificateFromAnUntrustedAuthorityIsRefused) {
  serve(R"({"version": "1.0.0"})");
  test::write_file(stranger_->docroot / "version.json", R"({"version": "1.0.0"})");
  use_site(stranger_->base_url, "trusted");
  expect_failure("untrusted");
  // The same server passes once its authority is trusted.
  use_site(stranger_->base_url, "stranger");
  EXPECT_EQ(check().message, UP_TO_DATE);
}

}  // namespace
}  // namespace kb::desktop
