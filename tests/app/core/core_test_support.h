#pragma once
#include <QString>
#include <functional>
#include <stdexcept>
#include <vector>

#include "app/core/events/core_event_dispatcher.h"
#include "app/core/protocol/core_client.h"
#include "app/state/models/app_state.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/provider/provider_container.h"

namespace qirvo::test {

// A container holding the runtime state the core handlers write to.
inline std::unique_ptr<state::ProviderContainer> makeCoreStateContainer(state::AppState seed = state::initialAppState(false, 14)) {
  return std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
      state::runtimeAppStateProvider.overrideWith([seed] { return std::make_shared<state::RuntimeAppState>(seed); })});
}

// A core that is ready at once and answers by `answer` (none: no reply).
class ScriptedCoreClient : public core::CoreClient {
 public:
  explicit ScriptedCoreClient(async::TimerFactory& timers) : CoreClient(timers) { ready_.complete(); }
  std::function<core::CoreReply(core::ActionMethod, const core::Json&)> answer;
  std::vector<std::pair<core::ActionMethod, core::Json>> sent;

  async::Completer<void> ready() const override { return ready_; }
  QCoro::Task<core::CoreReply> request(core::ActionMethod method, std::optional<std::chrono::milliseconds>,
                                       core::Json data) override {
    sent.emplace_back(method, data);
    co_return answer ? answer(method, data) : std::nullopt;
  }

 private:
  async::Completer<void> ready_;
};

// Records what the dispatcher hands to a listener; the state handlers write
// into `container`.
class RecordingCoreListener : public core::CoreEventListener {
 public:
  bool disposed = false;
  std::vector<core::CoreLogEntry> logs;
  std::vector<QString> crashes;
  int groupRefreshes = 0;
  state::ProviderContainer* container = nullptr;
  core::CoreClient* core = nullptr;

  bool isDisposed() const override { return disposed; }
  void onLogEntry(const core::CoreLogEntry& e) override { logs.push_back(e); }
  void onCrash(const QString& text) override { crashes.push_back(text); }
  state::ProviderContainer& providers() override {
    if (!container) throw std::logic_error("listener without a container");
    return *container;
  }
  core::CoreClient& coreClient() override {
    if (!core) throw std::logic_error("listener without a core");
    return *core;
  }
  QCoro::Task<> updateGroups() override {
    ++groupRefreshes;
    co_return;
  }
};

}  // namespace qirvo::test
