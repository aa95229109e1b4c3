#include <gtest/gtest.h>

#include "app/l10n/locale_resolution.h"
#include "app/l10n/message_lookup.h"
#include "app/services/http/app_http_client.h"
#include "app/services/vuvadar/app_http_overrides.h"
#include "app/services/vuvadar/listener_port_notifier.h"
#include "app/services/vuvadar/vuvadar_service.h"
#include "app/shell/container/container_start.h"
#include "app/shell/startup/platform_info.h"
#include "app/state/stores/settings_providers.h"
#include "tests/app/shell/container/container_fixture.h"
#include "tests/support/async_probe.h"

namespace qirvo::shell {
namespace {

using test::spinUntil;
using test::startProbe;

QCoro::Task<void> waitFor(async::Future<void> gate) { co_await gate; }

TEST(PreloadTest, EveryWaitCompletesBeforeTheFirstFailureIsRethrown) {
  for (int failing = 0; failing < 4; ++failing) {
    SCOPED_TRACE(failing);
    std::vector<async::Completer<void>> gates(4);
    std::vector<QCoro::Task<void>> waits;
    for (auto& g : gates) waits.push_back(waitFor(g.future()));
    auto probe = startProbe(awaitAllThenRethrow(std::move(waits)));
    // The failing one first, the others after it: the wait goes on until the last.
    gates[failing].completeError(std::make_exception_ptr(std::runtime_error("store " + std::to_string(failing))));
    for (int i = 0; i < 4; ++i) {
      if (i == failing) continue;
      spinUntil([] { return false; }, std::chrono::milliseconds(1));
      EXPECT_FALSE(probe.done());
      gates[i].complete();
    }
    ASSERT_TRUE(spinUntil([&] { return probe.done(); }));
    try {
      probe.value();
      ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "store " + std::to_string(failing));
    }
  }
}

class FailingAuthState : public account::AuthStateNotifier {
 public:
  QCoro::Task<account::AuthState> build() override {
    throw std::runtime_error("auth state unreadable");
    co_return account::AuthState{};
  }
};

TEST(PreloadTest, AFailedAuthStateFailsThePreload) {
  test::ContainerFixture f;
  auto c = f.make(false, {account::authStateProvider.overrideWith([] { return std::make_shared<FailingAuthState>(); })});
  auto probe = startProbe(preloadProviders(*c));
  ASSERT_TRUE(spinUntil([&] { return probe.done(); }));
  EXPECT_THROW(probe.value(), std::runtime_error);
}

TEST(PreloadTest, TheListenerPortComesFromTheStoredPatch) {
  for (std::optional<int> port : {std::optional<int>(7891), std::optional<int>()}) {
    SCOPED_TRACE(port.value_or(0));
    test::ContainerFixture f;
    auto c = f.make();
    if (port) {
      config::ClashConfig patch = c->read(state::clashConfigPatchProvider);
      patch.listeners = records::List<config::Listener>{
          config::Listener{{"name", records::OpenJson(std::string("vuvadar-in"))}, {"port", records::OpenJson(*port)}}};
      c->readNotifier(state::configStoreProvider)->setClashConfigPatch(patch);
    }
    auto probe = startProbe(preloadProviders(*c));
    ASSERT_TRUE(spinUntil([&] { return probe.done(); }));
    probe.value();
    EXPECT_EQ(c->read(services::vuvaDarListenerPortProvider), port.value_or(0));
  }
}

// The package information behind the user agent, changeable by the test.
class PackageVersion : public state::Notifier<QString> {
 public:
  QString build() override { return "1.2.3"; }
  void set(QString v) { setState(std::move(v)); }
};
const state::NotifierProvider<PackageVersion> packageVersionProvider{"packageVersionProvider", state::Lifetime::keepAlive};

TEST(WiringTest, TheUserAgentFollowsThePackageFromTheNextRequestOn) {
  services::appHttpClient().setUserAgent(QString());
  test::ContainerFixture f;
  auto service = std::make_shared<services::VuvaDarService>([](auto, auto&, auto&) {});
  f.context.vuvaDarService = service;
  auto c = f.make(false, {platformInfoProvider.overrideWith([](state::Ref& ref) {
    PlatformInfo info;
    info.packageInfo.version = ref.watch(packageVersionProvider);
    return info;
  })});
  EXPECT_EQ(services::appHttpClient().userAgent(), QString());
  wireContainerServices(*c);
  EXPECT_EQ(services::appHttpClient().userAgent(), "QirvoVPN/1.2.3");
  c->readNotifier(packageVersionProvider)->set("1.2.4");
  EXPECT_EQ(services::appHttpClient().userAgent(), "QirvoVPN/1.2.4");
  // The native library's requests follow the listener rule: local addresses go direct.
  EXPECT_EQ(service->resolveProxyUrl(QUrl("http://127.0.0.1:9/x")).value_or("none"), "none");
  c.reset();
  services::AppHttpOverrides::uninstall();
  services::appHttpClient().setUserAgent(QString());
}

TEST(StoredLanguageTest, TheStoredLocaleIsShownAtStartAndOnEveryChange) {
  test::ContainerFixture f;
  auto c = f.make(false, {localizationScopeProvider.overrideWithValue(std::make_shared<l10n::LocalizationScope>(
                             [] { return QList<l10n::Locale>{l10n::Locale("en")}; }))});
  auto setLanguage = storedLanguageSetter(*c);
  setLanguage(QString("ja"));
  bindStoredLanguage(*c);
  EXPECT_EQ(l10n::lookupMessage("Language", "language"), QString::fromUtf8("言語"));
  setLanguage(QString("en"));
  EXPECT_EQ(c->read(state::appSettingProvider).locale, std::optional<std::string>("en"));
  EXPECT_EQ(l10n::lookupMessage("Language", "language"), "Language");
  setLanguage(QString("ja"));
  EXPECT_EQ(l10n::lookupMessage("Language", "language"), QString::fromUtf8("言語"));
  // Default stores none and follows the system (English here).
  setLanguage(std::nullopt);
  EXPECT_EQ(c->read(state::appSettingProvider).locale, std::nullopt);
  EXPECT_EQ(l10n::lookupMessage("Language", "language"), "Language");
}

}  // namespace
}  // namespace qirvo::shell
