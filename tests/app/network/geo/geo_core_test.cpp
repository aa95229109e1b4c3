// The geo data files prepared for the stand-in core (QirvoVPNCore beside the
// test programs) through the real core controller: the container's preparer
// over the built-in bundle, a temporary home as the application's home.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>

#include <nlohmann/json.hpp>
#include <sstream>

#include "app/core/controller/core_controller.h"
#include "app/core/events/core_event_dispatcher.h"
#include "app/core/process/stdio_process_core.h"
#include "app/network/geo/geo_data_files.h"
#include "app/shell/crash/crash_manager.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/shell/timers/keyed_timers.h"
#include "app/shell/startup/app_path.h"
#include "app/state/async/timer_factory.h"
#include "tests/app/core/core_test_support.h"
#include "tests/app/network/geo/geo_rig.h"
#include "tests/support/async_probe.h"

namespace qirvo::network::test {
namespace {

using namespace std::chrono_literals;

class GeoCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log buffer outlives a single test, so lines left by an earlier one could satisfy or
    // spoil the contains checks.
    shell::viewerLogBuffer().clear();
    qputenv("QIRVO_APP_SUPPORT_DIR", QByteArray::fromStdString(home.str()));
    qunsetenv("QIRVO_STANDIN_SCENARIO");
    qunsetenv("QIRVO_STANDIN_CONTROL");
    // The journal lies in scratch, not home, because a test may remove home entirely.
    qputenv("QIRVO_STANDIN_JOURNAL", QByteArray::fromStdString((scratch / "journal.jsonl").string()));
    shell::CrashManagerOptions o;
    o.crashLogDirectory = QString::fromStdString((scratch / "logs").string());
    o.installHooks = false;
    crash = std::make_unique<shell::CrashManager>(o);
    dispatcher = std::make_unique<core::CoreEventDispatcher>(*crash, debouncer, timers.clock());
    listener.container = appState.get();
    dispatcher->addListener(&listener);
    appPath = std::make_unique<shell::AppPath>(QString::fromLocal8Bit(qgetenv("QIRVO_BIN_DIR")),
                                              QString::fromStdString(home.str()));
  }
  void TearDown() override {
    // The controller was built on *coreProcess, so it goes first. The process is then shut down
    // and waited for while the dispatcher, listener and timers it was given still exist.
    controller.reset();
    if (coreProcess) {
      auto p = qirvo::test::startProbe(coreProcess->shutdownWithBudget());
      qirvo::test::spinUntil([&] { return p.done(); });
    }
    qunsetenv("QIRVO_STANDIN_SCENARIO");
    qunsetenv("QIRVO_STANDIN_JOURNAL");
    qunsetenv("QIRVO_APP_SUPPORT_DIR");
  }

  // Starts the stand-in core and a controller over the container's preparer,
  // with `bundle` as this start's assets.
  void start(std::shared_ptr<const AssetBundle> bundle, const std::string& scenario = {}) {
    // Must come before the read of geoDataPreparerProvider below: reading the slot while unset is
    // an error, and the first bundle configured is the one that stays.
    providers.read(updatableAssetsProvider)->configure(std::move(bundle));
    // The scenario travels through the environment, so it has to be set before the core process is
    // started.
    if (!scenario.empty()) qputenv("QIRVO_STANDIN_SCENARIO", QByteArray::fromStdString(scenario));
    core::StdioCoreDeps deps;
    deps.crashManager = crash.get();
    deps.dispatcher = dispatcher.get();
    deps.appPath = appPath.get();
    deps.readAppState = [this] { return appState->read(state::runtimeAppStateProvider); };
    deps.timers = &timers;
    coreProcess = std::make_unique<core::StdioProcessCore>(std::move(deps));
    listener.core = coreProcess.get();
    await(coreProcess->start());
    ASSERT_TRUE(coreProcess->isReady());
    controller = std::make_unique<core::CoreController>(
        *coreProcess, *providers.read(geoDataPreparerProvider),
        core::CoreController::Sources{.homeDir = [this] { return QString::fromStdString(home.str()); },
                                      .setupParams = {},
                                      .cpuProfileEnabled = [] { return false; },
                                      .logImportant = {},
                                      .recordError = {},
                                      .addRuntimeLog = {}});
  }

  // Waits on the calling thread until the task ends, for at most 10 seconds, and hands back its
  // result.
  template <typename T>
  T await(QCoro::Task<T> task) {
    auto p = qirvo::test::startProbe(std::move(task));
    EXPECT_TRUE(qirvo::test::spinUntil([&] { return p.done(); }, 10s)) << "task did not finish";
    return p.value();
  }
  void await(QCoro::Task<> task) {
    auto p = qirvo::test::startProbe(std::move(task));
    EXPECT_TRUE(qirvo::test::spinUntil([&] { return p.done(); }, 10s)) << "task did not finish";
    p.value();
  }
  // How many requests of this method the stand-in read.
  int sent(const std::string& method) const {
    int count = 0;
    std::istringstream in(readFile(scratch / "journal.jsonl"));
    for (std::string line; std::getline(in, line);) {
      // With exceptions off, an unreadable line gives a discarded value that is_object() rejects,
      // so a half-written last line is skipped instead of failing the count.
      const auto e = nlohmann::json::parse(line, nullptr, false);
      // Adds 1 for a match and 0 otherwise. Requiring "in" keeps entries of another direction that
      // name the same method out of the count.
      count += e.is_object() && e.value("dir", "") == "in" && e.value("method", "") == method;
    }
    return count;
  }
  std::string homeFile(const std::string& name) const { return readFile(home / name); }

  // Members are destroyed in reverse order, so the declarations run from what is used to what uses
  // it: the controller and core go before the dispatcher, timers and containers, and the two
  // directories go last.
  TempDir home{"geo-home"};
  TempDir scratch{"geo-core"};
  state::ProviderContainer providers;
  async::SystemTimerFactory timers;
  std::unique_ptr<shell::CrashManager> crash;
  std::unique_ptr<state::ProviderContainer> appState = qirvo::test::makeCoreStateContainer();
  shell::Debouncer debouncer{timers};
  std::unique_ptr<core::CoreEventDispatcher> dispatcher;
  qirvo::test::RecordingCoreListener listener;
  std::unique_ptr<shell::AppPath> appPath;
  std::unique_ptr<core::StdioProcessCore> coreProcess;
  std::unique_ptr<core::CoreController> controller;
};

TEST_F(GeoCoreTest, AnEmptyHomeGetsTheBuiltInFilesAndTheCoreLoadsThem) {
  fs::remove_all(home.path());  // not even the directory
  const auto bundle = std::make_shared<ResourceAssetBundle>();
  start(bundle);
  const core::CoreInitResult result = await(controller->init(3));
  ASSERT_FALSE(result.failure) << result.failure->describe().toStdString();
  EXPECT_EQ(homeFile("GEOIP.metadb"), bundle->load("assets/data/GEOIP.metadb").toStdString());
  EXPECT_EQ(homeFile("ASN.mmdb"), bundle->load("assets/data/ASN.mmdb").toStdString());
  EXPECT_TRUE(fs::is_directory(home / "geosite"));
  EXPECT_EQ(sent("initClash"), 1);
  // One request means the first load succeeded and no repair followed. The count is taken before
  // the explicit reload below, which asks the core again.
  EXPECT_EQ(sent("reloadGeoDatabases"), 1);
  EXPECT_EQ(await(controller->reloadGeoDatabases()), std::optional<bool>(true));
  EXPECT_TRUE(log().contains("Geo 数据文件初始化完成"));
  EXPECT_FALSE(log().contains("强制修复模式"));
}

TEST_F(GeoCoreTest, ACoreThatCannotLoadTheDatabasesGetsBothFilesCopiedAgain) {
  // Valid by every check without an update client, but not the bundle's.
  writeFile(home / "GEOIP.metadb", "older geoip");
  writeFile(home / "ASN.mmdb", "older asn");
  const auto bundle = std::make_shared<ResourceAssetBundle>();
  // The two list entries answer successive reloadGeoDatabases requests: the first reports false,
  // which sets off the forced repair, and the empty second one fixes no answer.
  start(bundle, R"({"methods":{"reloadGeoDatabases":[{"data":false},{}]}})");
  const core::CoreInitResult result = await(controller->init(1));
  ASSERT_FALSE(result.failure) << result.failure->describe().toStdString();
  EXPECT_TRUE(log().contains("强制修复模式，重新复制所有文件..."));
  EXPECT_TRUE(log().contains("GEOIP.metadb 复制成功"));
  EXPECT_TRUE(log().contains("ASN.mmdb 复制成功"));
  EXPECT_EQ(homeFile("GEOIP.metadb"), bundle->load("assets/data/GEOIP.metadb").toStdString());
  EXPECT_EQ(homeFile("ASN.mmdb"), bundle->load("assets/data/ASN.mmdb").toStdString());
  EXPECT_EQ(sent("reloadGeoDatabases"), 2);  // the second is the stand-in's own check of the files
}

TEST_F(GeoCoreTest, AnAssetTheBundleLacksStopsTheInitialisationBeforeTheCore) {
  TempDir assets("assets");
  // GEOIP.metadb is the one asset supplied, so its copy succeeds and the copy of ASN.mmdb fails.
  writeFile(assets / "assets/data/GEOIP.metadb", "geoip");
  start(std::make_shared<DirectoryAssetBundle>(QString::fromStdString(assets.str())));
  const core::CoreInitResult result = await(controller->init(1));
  ASSERT_TRUE(result.failure);
  EXPECT_EQ(result.failure->kind, core::CoreInitFailureKind::geo);
  EXPECT_TRUE(result.failure->message.contains("复制 ASN.mmdb 失败: Asset not found: assets/data/ASN.mmdb"))
      << result.failure->message.toStdString();
  // A failure does not roll back: the file copied before it stays, while the core gets no
  // initClash request.
  EXPECT_EQ(homeFile("GEOIP.metadb"), "geoip");
  EXPECT_EQ(sent("initClash"), 0);
}

}  // namespace
}  // namespace qirvo::network::test
