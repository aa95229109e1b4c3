// The shell's two remote-configuration followers: each fires at once with the
// current value, then only when its own selection changes; the CPU profile
// switch reaches only a ready core and its first call only switches it on.
#include <gtest/gtest.h>

#include "app/core/controller/core_controller.h"
#include "app/services/remote_config/remote_config_sync.h"
#include "app/shell/registry/registry_core.h"
#include "app/shell/init/startup_followers.h"
#include "app/state/async/fake_time.h"
#include "tests/app/core/core_test_support.h"
#include "tests/support/async_probe.h"
#include "tests/support/placeholder_geo_files.h"
#include "tests/support/temp_dir.h"

namespace qirvo::shell {
namespace {

using core::ActionMethod;

class SwitchableProcess : public core::CoreProcessControl {
 public:
  bool* ready;
  explicit SwitchableProcess(bool* r) : ready(r) {}
  QCoro::Task<QString> preload() override { co_return QString(); }
  QCoro::Task<> shutdown() override { co_return; }
  bool isReady() const override { return *ready; }
};

class StartupFollowersTest : public ::testing::Test {
 protected:
  void make(state::RemoteConfigState initial) {
    container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
        memoryDumpAutoCaptureHookProvider.overrideWithValue([this](bool on) { captures.push_back(on); }),
        core::coreControllerProvider.overrideWithValue(controller),
    });
    publish(std::move(initial));
  }
  void publish(state::RemoteConfigState s) {
    container->readNotifier(services::remoteConfigStateStoreProvider)->publish(std::move(s));
  }
  static state::RemoteConfigState with(bool memoryDump, bool cpuProfile, bool httpdns = false) {
    state::RemoteConfigState s = state::defaultRemoteConfigState();
    s.isRemoteSynced = true;
    s.memoryDumpAutoCaptureEnabled = memoryDump;
    s.coreCpuProfileEnabled = cpuProfile;
    s.httpdnsEnabled = httpdns;
    return s;
  }
  std::vector<bool> cpuSwitches() {
    qirvo::test::spinUntil([] { return false; }, std::chrono::milliseconds(20));
    std::vector<bool> out;
    for (const auto& [method, data] : client.sent)
      if (method == ActionMethod::setCoreCpuProfileEnabled) out.push_back(data.get<bool>());
    return out;
  }

  async::FakeTime time;
  qirvo::test::TempDir dir{"startup-followers"};
  qirvo::test::PlaceholderGeoFiles geo{dir.path()};
  qirvo::test::ScriptedCoreClient client{time};
  bool coreReady = true;
  std::shared_ptr<core::CoreController> controller = std::make_shared<core::CoreController>(
      client, geo,
      core::CoreController::Sources{.homeDir = [] { return QStringLiteral("/home/core"); },
                                    .setupParams = {},
                                    .cpuProfileEnabled = {},
                                    .logImportant = {},
                                    .recordError = {},
                                    .addRuntimeLog = {}},
      std::make_unique<SwitchableProcess>(&coreReady));
  std::unique_ptr<state::ProviderContainer> container;
  std::vector<bool> captures;
};

TEST_F(StartupFollowersTest, TheMemoryDumpHookGetsTheValueAtOnceThenItsChangesOnly) {
  make(with(false, false));
  EXPECT_TRUE(container->read(memoryDumpAutoCaptureSyncProvider));
  EXPECT_EQ(captures, std::vector<bool>{false});
  publish(with(false, true, true));  // other switches
  EXPECT_EQ(captures, std::vector<bool>{false});
  publish(with(true, true, true));
  publish(with(false, true, true));
  EXPECT_EQ(captures, (std::vector<bool>{false, true, false}));
}

TEST_F(StartupFollowersTest, TheFirstCpuProfileCallOnlySwitchesItOn) {
  struct Case {
    bool initial;
    std::vector<bool> sent;
  };
  for (const Case& c : {Case{false, {}}, Case{true, {true}}}) {
    SCOPED_TRACE(c.initial);
    client.sent.clear();
    make(with(false, c.initial));
    container->read(coreCpuProfileSyncProvider);
    EXPECT_EQ(cpuSwitches(), c.sent);
  }
}

TEST_F(StartupFollowersTest, LaterCpuProfileChangesReachAReadyCoreOnly) {
  make(with(false, false));
  container->read(coreCpuProfileSyncProvider);
  publish(with(false, true));
  publish(with(true, true));  // not its selection
  EXPECT_EQ(cpuSwitches(), std::vector<bool>{true});
  coreReady = false;
  publish(with(true, false));
  EXPECT_EQ(cpuSwitches(), std::vector<bool>{true}) << "a core that is not ready reads the flag when it starts";
  coreReady = true;
  publish(with(true, true));
  publish(with(true, false));
  EXPECT_EQ(cpuSwitches(), (std::vector<bool>{true, true, false}));
}

}  // namespace
}  // namespace qirvo::shell
