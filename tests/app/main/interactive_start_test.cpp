// The interactive start up to its user interface over the cold test
// container: the context the test hands over, the stand-ins of the rows later
// subsystems build, and stored settings with a language and a listener port.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "app/account/session/auth_state_notifier.h"
#include "app/l10n/locale_resolution.h"
#include "app/l10n/message_lookup.h"
#include "app/l10n/messages.h"
#include "app/main/interactive_start.h"
#include "app/services/http/app_http_client.h"
#include "app/services/vuvadar/app_http_overrides.h"
#include "app/services/vuvadar/listener_port_notifier.h"
#include "app/services/vuvadar/vuvadar_service.h"
#include "app/shell/container/container_start.h"
#include "app/shell/registry/startup_values.h"
#include "app/state/models/runtime_app_state.h"
#include "tests/app/shell/container/container_fixture.h"
#include "tests/support/async_probe.h"

namespace qirvo::app {
namespace {

using test::spinUntil;
using test::startProbe;

// Settings as a previous run left them: Japanese, the library's listener on 7891.
class StoredSettings : public state::ConfigStore {
 public:
  state::Config build() override {
    state::Config c = state::defaultConfig();
    c.appSetting = c.appSetting.copyWith([](state::AppSettingProps& a) { a.locale = "ja"; });
    c.clashConfigPatch = c.clashConfigPatch.copyWith([](config::ClashConfig& p) {
      p.listeners = records::List<config::Listener>{
          config::Listener{{"name", records::OpenJson(std::string("vuvadar-in"))}, {"port", records::OpenJson(7891)}}};
    });
    return c;
  }
};

class FailingAuthState : public account::AuthStateNotifier {
 public:
  QCoro::Task<account::AuthState> build() override {
    throw std::runtime_error("auth state unreadable");
    co_return account::AuthState{};
  }
};

struct InteractiveFixture {
  InteractiveFixture() {
    // Never bound: its disposal does nothing.
    base.context.vuvaDarService = std::make_shared<services::VuvaDarService>();
    services::appHttpClient().setUserAgent(QString());
  }
  ~InteractiveFixture() {
    services::AppHttpOverrides::uninstall();
    services::appHttpClient().setUserAgent(QString());
    l10n::Messages::load(l10n::Locale(QStringLiteral("en")));
  }

  InteractiveStartOptions options(std::vector<state::Override> more = {}) {
    InteractiveStartOptions o;
    o.prepareContext = [this](shell::CrashManager&,
                              std::shared_ptr<shell::System> system) -> QCoro::Task<shell::StartupContext> {
      ++contextsPrepared;
      if (contextError) throw std::runtime_error(*contextError);
      shell::StartupContext prepared = base.context;
      prepared.system = system;
      co_return prepared;
    };
    o.extraOverrides = base.standIns();
    o.extraOverrides.push_back(state::configStoreProvider.overrideWith([] { return std::make_shared<StoredSettings>(); }));
    o.extraOverrides.push_back(shell::localizationScopeProvider.overrideWithValue(
        std::make_shared<l10n::LocalizationScope>([] { return QList<l10n::Locale>{l10n::Locale("en")}; })));
    for (state::Override& m : more) o.extraOverrides.push_back(std::move(m));
    return o;
  }

  // The start-up events of the runtime log, in order, without their data.
  QStringList events() const {
    QStringList found;
    static const QRegularExpression event(QStringLiteral("\\[IMPORTANT\\] ([^|{]*[^ |{])"));
    for (const QString& line : base.crash->runtimeLogSnapshot()) {
      const QRegularExpressionMatch m = event.match(line);
      if (m.hasMatch()) found << m.captured(1);
    }
    return found;
  }

  test::ContainerFixture base;
  std::shared_ptr<shell::System> system = std::make_shared<shell::System>();
  std::optional<std::string> contextError;
  int contextsPrepared = 0;
};

TEST(InteractiveStartTest, TheContainerComesUpLoadedWiredAndInTheStoredLanguage) {
  InteractiveFixture f;
  EXPECT_EQ(l10n::lookupMessage("Language", "language"), "Language");
  auto probe = startProbe(prepareInteractiveContainer(f.base.crash, f.system, f.options()));
  ASSERT_TRUE(spinUntil([&] { return probe.done(); }));
  const InteractiveStart started = probe.value();
  ASSERT_TRUE(started.container);
  state::ProviderContainer& c = *started.container;

  EXPECT_EQ(f.contextsPrepared, 1);
  EXPECT_EQ(started.context->system, f.system);
  EXPECT_EQ(c.read(shell::systemProvider), f.system) << "the entry's System is the container's";
  EXPECT_EQ(c.read(shell::crashManagerProvider), f.base.crash);
  EXPECT_FALSE(c.read(state::runtimeAppStateProvider).isService);
  // Loaded before anything reads them: the stored port reached the library's listener row.
  EXPECT_FALSE(c.read(account::authStateProvider).isLoading());
  EXPECT_EQ(c.read(services::vuvaDarListenerPortProvider), 7891);
  EXPECT_EQ(services::appHttpClient().userAgent(), "QirvoVPN/1.2.3");
  EXPECT_EQ(l10n::lookupMessage("Language", "language"), QString::fromUtf8("言語"));
  EXPECT_EQ(f.events(), (QStringList{"App initializing", "Starting UI"}));

  // The language follows the stored setting for the life of the container.
  shell::storedLanguageSetter(c)(QString("en"));
  EXPECT_EQ(l10n::lookupMessage("Language", "language"), "Language");
  c.dispose();
}

TEST(InteractiveStartTest, AFailedContextOrStoreEndsTheStartBeforeTheWiring) {
  struct Case {
    const char* name;
    std::optional<std::string> contextError;
    bool failingAuthState;
    const char* error;
  };
  const Case cases[] = {
      {"context", "VuvaDar library is unavailable", false, "VuvaDar library is unavailable"},
      {"auth state", std::nullopt, true, "auth state unreadable"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    InteractiveFixture f;
    f.contextError = row.contextError;
    std::vector<state::Override> more;
    if (row.failingAuthState)
      more.push_back(account::authStateProvider.overrideWith([] { return std::make_shared<FailingAuthState>(); }));
    auto probe = startProbe(prepareInteractiveContainer(f.base.crash, f.system, f.options(std::move(more))));
    ASSERT_TRUE(spinUntil([&] { return probe.done(); }));
    try {
      probe.value();
      ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), row.error);
    }
    EXPECT_EQ(f.contextsPrepared, 1);
    EXPECT_EQ(f.events(), QStringList{"App initializing"});
    EXPECT_EQ(services::appHttpClient().userAgent(), QString()) << "not wired";
    EXPECT_EQ(l10n::lookupMessage("Language", "language"), "Language") << "no stored language applied";
  }
}

}  // namespace
}  // namespace qirvo::app
