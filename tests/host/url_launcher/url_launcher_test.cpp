// The host's URL launcher behind a recording opener, and the app's one
// external-URL opener over it: only http and https reach the host.
#include "host/lib/plugins/url_launcher_plugin.h"

#include <gtest/gtest.h>

#include "app/platform/host_channel_clients.h"
#include "app/services/external_url/external_url.h"
#include "tests/app/config/wait_task.h"
#include "tests/host/host_test_channels.h"

namespace qirvo::host {
namespace {

using config::test::waitOrThrow;

// The constructor body runs after all members are initialised, even those declared below it. The
// callbacks hold this, so an instance must stay where it was built.
struct Launcher {
  Launcher() {
    PluginRegistrar registrar{channels, QStringLiteral("UrlLauncherPlugin")};
    // The first callback stands for the question whether a handler exists and the second for the
    // opening itself. handled is read at each call, so a test can flip it midway.
    registerUrlLauncherPlugin(registrar, {[this](const QUrl& url) {
                                            asked << url.toString();
                                            return handled;
                                          },
                                          [this](const QUrl& url) {
                                            opened << url.toString();
                                            return true;
                                          }});
  }
  platform::Messenger messenger;
  HostChannels channels{messenger};
  platform::UrlLauncherClient client{messenger};
  bool handled = true;
  QStringList asked, opened;
};

TEST(UrlLauncher, TheHostAnswersBothMethodsAndRefusesBadArguments) {
  Launcher host;
  // Goes straight to the channel instead of through the client, so malformed arguments and unknown
  // methods can be sent too.
  auto call = [&](const char* method, const QVariant& args) {
    return testing::callHost(host.messenger, QString::fromLatin1(kUrlLauncherChannel), QString::fromLatin1(method), args);
  };
  const QVariantMap url{{"url", "https://example.test/release?v=2"}};
  EXPECT_EQ(call("canLaunch", url)->value(), true);
  EXPECT_TRUE(host.opened.isEmpty());
  EXPECT_EQ(call("launch", url)->value(), true);
  EXPECT_EQ(host.opened, QStringList{"https://example.test/release?v=2"});
  host.handled = false;
  EXPECT_EQ(call("launch", url)->value(), false);
  // The launch asks first, and on a no the opening callback is not reached: the count stays at the
  // 1 from the launch above.
  EXPECT_EQ(host.opened.size(), 1);
  // No arguments at all, an empty URL, and a relative one without a scheme; each is answered with
  // an error, not with false.
  for (const QVariant& bad : {QVariant(), QVariant(QVariantMap{{"url", ""}}), QVariant(QVariantMap{{"url", "relative/x"}})}) {
    const auto r = call("launch", bad);
    ASSERT_TRUE(r && r->kind() == platform::MethodResult::Kind::Error);
    EXPECT_EQ(r->error().code, "argument_error");
  }
  // An unknown method is told apart from a bad argument, even though the URL sent with it is
  // valid.
  EXPECT_EQ(call("closeWebView", url)->kind(), platform::MethodResult::Kind::NotImplemented);
}

TEST(ExternalUrl, OnlyWebUrlsReachTheOpenerOnce) {
  Launcher host;
  EXPECT_TRUE(waitOrThrow(services::openExternalUrl(host.client, QUrl("https://example.test/a"))));
  EXPECT_TRUE(waitOrThrow(services::openExternalUrl(host.client, QUrl("HTTP://example.test/b"))));
  EXPECT_EQ(host.opened, (QStringList{"https://example.test/a", "http://example.test/b"}));
  // The last one has an accepted scheme but an empty host: after the third slash, nohost is only a
  // path.
  for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "qirvo://x", "mailto:a@b.test", "https:///nohost"}) {
    // Asking about a refused URL gives a plain false, while opening it throws.
    EXPECT_FALSE(waitOrThrow(services::canOpenExternalUrl(host.client, QUrl(refused)))) << refused;
    EXPECT_THROW(waitOrThrow(services::openExternalUrl(host.client, QUrl(refused))), services::ExternalUrlRefusedError)
        << refused;
  }
  EXPECT_EQ(host.asked.size(), 4);  // asked at canLaunch and at launch; refused schemes never reach the host
  host.handled = false;
  EXPECT_FALSE(waitOrThrow(services::canOpenExternalUrl(host.client, QUrl("https://example.test/c"))));
  // With an acceptable URL and no handler the result is false, not the exception, so callers can
  // tell the two cases apart.
  EXPECT_FALSE(waitOrThrow(services::openExternalUrl(host.client, QUrl("https://example.test/c"))));
  EXPECT_EQ(host.opened.size(), 2);
}

}  // namespace
}  // namespace qirvo::host
