// The window's events: the geometry saved once after a burst, the
// launch-at-login item set to the last of quick changes, the render pause on
// minimize, and nothing once the listener is gone.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "app/shell/logging/memory_log_output.h"
#include "app/shell/registry/registry_services.h"
#include "app/shell/registry/startup_values.h"
#include "app/shell/timers/keyed_timers.h"
#include "app/shell/ui/window_event_listener.h"
#include "app/shell/window/auto_launch_service.h"
#include "app/state/async/fake_time.h"
#include "app/state/stores/config_store.h"
#include "tests/support/memory_config_store.h"

namespace qirvo::shell {
namespace {

using namespace std::chrono_literals;

class RecordingAutoLaunch : public AutoLaunchService {
 public:
  std::vector<bool> wanted;
  QCoro::Task<void> updateStatus(bool value) override {
    wanted.push_back(value);
    co_return;
  }
};

class WindowEvents : public testing::Test {
 protected:
  WindowEvents()
      : container_({state::configStoreProvider.overrideWith(test::memoryConfigStore()),
                    autoLaunchServiceProvider.overrideWithValue(std::shared_ptr<AutoLaunchService>(autoLaunch_)),
                    renderControllerProvider.overrideWithValue(std::shared_ptr<RenderController>())}) {
    viewerLogBuffer().clear();
    WindowEventSeams seams;
    seams.listen = [this](std::function<void(const QString&)> onEvent) {
      send_ = std::move(onEvent);
      return std::function<void()>([this] { send_ = nullptr; });
    };
    seams.bounds = [this]() -> QCoro::Task<QRectF> {
      ++boundsReads_;
      co_return bounds_;
    };
    seams.timers = &time_;
    seams.debouncer = &debouncer_;
    listener_ = std::make_unique<WindowEventListener>(container_, std::move(seams));
    listener_->start();
  }
  void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  state::WindowProps stored() { return container_.read(state::configStoreProvider).windowProps; }
  void setAutoLaunch(bool on) {
    state::AppSettingProps s = container_.read(state::configStoreProvider).appSetting;
    s.autoLaunch = on;
    container_.readNotifier(state::configStoreProvider)->setAppSetting(s);
  }

  async::FakeTime time_;
  Debouncer debouncer_{time_};
  std::shared_ptr<RecordingAutoLaunch> autoLaunch_ = std::make_shared<RecordingAutoLaunch>();
  state::ProviderContainer container_;
  std::function<void(const QString&)> send_;
  QRectF bounds_{200, 100, 1000, 700};
  int boundsReads_ = 0;
  std::unique_ptr<WindowEventListener> listener_;
};

TEST_F(WindowEvents, ABurstOfMovesSavesOnce300msAfterTheLast) {
  send_(QStringLiteral("moved"));
  time_.advance(100ms);
  send_(QStringLiteral("resized"));
  time_.advance(100ms);
  send_(QStringLiteral("moved"));
  time_.advance(299ms);
  settle();
  EXPECT_EQ(boundsReads_, 0);
  time_.advance(1ms);
  settle();
  EXPECT_EQ(boundsReads_, 1);
  EXPECT_EQ(stored(), (state::WindowProps{1000, 700, 100.0, 200.0}));
}

TEST_F(WindowEvents, TwoLaunchAtLoginChangesWithin600msApplyTheSecond) {
  setAutoLaunch(true);
  time_.advance(300ms);
  setAutoLaunch(false);
  time_.advance(599ms);
  settle();
  EXPECT_TRUE(autoLaunch_->wanted.empty());
  time_.advance(1ms);
  settle();
  EXPECT_EQ(autoLaunch_->wanted, std::vector<bool>{false});
}

TEST_F(WindowEvents, MinimizeFocusAndRestoreAreLoggedOthersAreNot) {
  for (const char* name : {"minimize", "focus", "restore", "blur", "maximize", "unmaximize"})
    send_(QString::fromLatin1(name));
  QStringList lines;
  for (const QString& line : viewerLogBuffer().lines())
    if (line.contains(QStringLiteral("[WINDOW]"))) lines << line.mid(line.indexOf(QStringLiteral("[WINDOW]")) + 9);
  EXPECT_EQ(lines, (QStringList{"minimize", "focus", "restore"}));
}

TEST_F(WindowEvents, AfterDisposalNothingIsSavedOrSynced) {
  send_(QStringLiteral("moved"));
  setAutoLaunch(true);
  listener_->dispose();
  EXPECT_FALSE(send_) << "still subscribed to the window";
  time_.advance(1s);
  settle();
  EXPECT_EQ(boundsReads_, 0);
  EXPECT_TRUE(autoLaunch_->wanted.empty());
  EXPECT_EQ(time_.pendingTimerCount(), 0u);
}

}  // namespace
}  // namespace qirvo::shell
