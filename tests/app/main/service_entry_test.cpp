#include "app/main/service_entry.h"

#include <gtest/gtest.h>

#include "app/state/provider/state_error.h"
#include "tests/app/main/headless_fixture.h"

namespace qirvo::app {
namespace {

using config::test::waitOrThrow;

class ServiceEntryTest : public ::testing::Test {
 protected:
  void SetUp() override { shell::viewerLogBuffer().clear(); }
  ServiceRun runService() { return waitOrThrow(_service(f.options())); }
  test::HeadlessFixture f;
};

TEST_F(ServiceEntryTest, ACleanRunAppliesSilentlyStartsTheVpnAndKeepsEverything) {
  const ServiceRun run = runService();
  EXPECT_TRUE(run.vpnStarted);
  EXPECT_EQ(f.vpnStarts, 1);
  EXPECT_EQ(f.initVersions, std::vector<int>{14}) << "the context's operating-system version";
  ASSERT_EQ(f.apply->applyCalls.size(), 1u);
  EXPECT_TRUE(f.apply->applyCalls[0].silence);
  EXPECT_FALSE(f.apply->applyCalls[0].forceUpdate);
  EXPECT_FALSE(f.apply->applyCalls[0].keepPorts);
  EXPECT_FALSE(f.apply->applyCalls[0].skipIfConfigUnchanged);
  EXPECT_EQ(f.crashManagersMade, 1);
  EXPECT_EQ(f.contextsPrepared, 1);

  // The events in order, none but these.
  QStringList events;
  for (const QString& line : f.runtimeLog())
    if (line.contains(QStringLiteral("[IMPORTANT] Service"))) events << line.mid(line.indexOf(QStringLiteral("Service")));
  EXPECT_EQ(events, (QStringList{"Service starting", "Service initializing core | version=14",
                                 "Service applying config before VPN start", "Service config applied, starting VPN"}));
  EXPECT_EQ(f.lines("[APP] Service starting | version=").size(), 1);
  EXPECT_EQ(f.lines("[SERVICE] Applying config before VPN start").size(), 1);
  EXPECT_EQ(f.lines("[SERVICE] Config applied, starting VPN").size(), 1);
  EXPECT_TRUE(f.lines("core preload failed").isEmpty());

  // Nothing is disposed.
  EXPECT_TRUE(f.journal->empty());
  EXPECT_TRUE(run.crashManager->isInitialized());
  ASSERT_TRUE(run.container);
  EXPECT_EQ(run.container->read(headlessStepsProvider).startVpn != nullptr, true);
}

// How the core init's failures end the entry before any apply.
TEST_F(ServiceEntryTest, ACoreInitFailureLogsItsLineAndEventAndStops) {
  struct Case {
    core::CoreInitFailureKind kind;
    QString message;
    QString line;   // the whole message of the one line
    QString level;  // as the line shows it
    QString event;
  };
  const std::vector<Case> cases{
      {core::CoreInitFailureKind::geo, "geoip.metadb missing", "[SERVICE] Geo init failed before VPN start: geoip.metadb missing",
       "ERROR", "Service core init failed | kind=geo, details=<sealed>"},
      {core::CoreInitFailureKind::geo, "", "[SERVICE] Geo init failed before VPN start: ", "ERROR",
       "Service core init failed | kind=geo"},
      {core::CoreInitFailureKind::core, "", "[SERVICE] Core init failed before VPN start: ", "WARNING",
       "Service core init failed | kind=core"},
      {core::CoreInitFailureKind::core, "core exited early", "[SERVICE] Core init failed before VPN start: core exited early", "WARNING",
       "Service core init failed | kind=core, details=<sealed>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event.toStdString());
    shell::viewerLogBuffer().clear();
    test::HeadlessFixture fixture;
    fixture.initFailure = core::CoreInitFailure{c.kind, c.message};
    const ServiceRun run = waitOrThrow(_service(fixture.options()));
    EXPECT_FALSE(run.vpnStarted);
    const QStringList found = fixture.lines("init failed before VPN start");
    ASSERT_EQ(found.size(), 1);
    // Nothing follows the prefix when the message is empty.
    EXPECT_TRUE(found[0].endsWith(c.line.trimmed())) << found[0].toStdString();
    EXPECT_TRUE(found[0].contains(c.level)) << found[0].toStdString();
    EXPECT_EQ(fixture.events("Service core init failed"), QStringList{c.event});
    if (!c.message.isEmpty()) {
      EXPECT_FALSE(fixture.runtimeLog().join('\n').contains(c.message)) << "the uploaded log holds it sealed only";
    }
    EXPECT_TRUE(fixture.apply->applyCalls.empty());
    EXPECT_EQ(fixture.vpnStarts, 0);
    EXPECT_TRUE(fixture.events("Service applying config").isEmpty());
  }
}

// The apply's three outcomes besides a clean true.
TEST_F(ServiceEntryTest, AFailedApplyLogsAndRecordsItsTypeOnlyWhenItThrew) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    QString event;
  };
  const std::vector<Case> cases{
      {"false", nullptr, "Service core setup failed | message=applyConfig returned false"},
      {"state error", std::make_exception_ptr(state::StateError("subscriptionServiceProvider requested before initialization")),
       "Service core setup failed | message=applyConfig returned false, errorType=StateError"},
      {"runtime error", std::make_exception_ptr(std::runtime_error("no profile")),
       "Service core setup failed | message=applyConfig returned false, errorType=runtime_error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell::viewerLogBuffer().clear();
    test::HeadlessFixture fixture;
    fixture.apply->answer = false;
    fixture.apply->failure = c.error;
    const ServiceRun run = waitOrThrow(_service(fixture.options()));
    EXPECT_FALSE(run.vpnStarted);
    EXPECT_EQ(fixture.vpnStarts, 0);
    const QStringList errors = fixture.lines("[SERVICE] Apply config failed before VPN start: ");
    EXPECT_EQ(errors.size(), c.error ? 1 : 0);
    if (c.error) {
      EXPECT_TRUE(errors[0].contains("ERROR"));
    }
    const QStringList warnings = fixture.lines("[SERVICE] Apply config returned false before VPN start");
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains("WARNING"));
    EXPECT_EQ(fixture.events("Service core setup failed"), QStringList{c.event});
    EXPECT_TRUE(fixture.events("Service config applied").isEmpty());
  }
}

TEST_F(ServiceEntryTest, AFailedCorePreloadIsLoggedAndPassedOver) {
  struct Case {
    const char* name;
    std::optional<std::string> thrown;
    QString text;
    QString event;
  };
  const std::vector<Case> cases{
      {"thrown", "core binary missing", "", "Service core preload failed | error=<sealed>"},
      {"reported", std::nullopt, "exit code 2", "Service core preload failed | error=<sealed>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell::viewerLogBuffer().clear();
    test::HeadlessFixture fixture;
    fixture.preloadError = c.thrown;
    fixture.preloadText = c.text;
    const ServiceRun run = waitOrThrow(_service(fixture.options()));
    EXPECT_TRUE(run.vpnStarted);
    EXPECT_EQ(fixture.vpnStarts, 1);
    EXPECT_EQ(fixture.lines("[SERVICE] core preload failed: ").size(), 1);
    EXPECT_EQ(fixture.events("Service core preload failed"), QStringList{c.event});
    const QString plain = c.thrown ? QString::fromStdString(*c.thrown) : c.text;
    EXPECT_FALSE(fixture.runtimeLog().join('\n').contains(plain)) << "the uploaded log holds it sealed only";
    EXPECT_EQ(fixture.lines(plain).size(), 1) << "the log line itself names it";
    EXPECT_EQ(fixture.initVersions.size(), 1u);
  }
}

TEST_F(ServiceEntryTest, AFailingContextEndsTheEntryWithItsError) {
  f.contextError = "VuvaDar library is unavailable on this platform";
  EXPECT_THROW(runService(), std::runtime_error);
  EXPECT_EQ(f.preloads, 0);
  EXPECT_TRUE(f.initVersions.empty());
}

TEST(ErrorTypeName, OneStableNamePerClass) {
  struct Custom : std::logic_error {
    using std::logic_error::logic_error;
  };
  EXPECT_EQ(errorTypeName(std::make_exception_ptr(state::StateError("a"))), "StateError");
  EXPECT_EQ(errorTypeName(std::make_exception_ptr(std::runtime_error("a"))), "runtime_error");
  EXPECT_EQ(errorTypeName(std::make_exception_ptr(std::out_of_range("a"))), "out_of_range");
  EXPECT_EQ(errorTypeName(std::make_exception_ptr(42)), "unknown");
  EXPECT_EQ(errorTypeName(nullptr), "unknown");
  EXPECT_EQ(errorTypeName(std::make_exception_ptr(Custom("a"))), errorTypeName(std::make_exception_ptr(Custom("b"))));
}

}  // namespace
}  // namespace qirvo::app
