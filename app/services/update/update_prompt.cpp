#include "app/services/update/update_prompt.h"

#include "app/services/deeplink/deep_link_coordinator.h"
#include "app/services/remote_config/remote_config_sync.h"
#include "app/state/async/spawn_guarded.h"

namespace qirvo::services {

const state::Provider<UpdatePrompt> updatePromptProvider{
    "updatePromptProvider",
    [](state::Ref& ref) {
      const state::RemoteConfigState& config = ref.watch(remoteConfigStateStoreProvider);
      return UpdatePrompt{config.updateAction, config.updateInfo};
    },
    state::Lifetime::keepAlive};

UpdatePromptFlow::UpdatePromptFlow(state::ProviderContainer& container, std::shared_ptr<DeepLinkCoordinator> coordinator)
    : container_(container), coordinator_(std::move(coordinator)) {}

UpdatePromptFlow::~UpdatePromptFlow() = default;

QCoro::Task<void> UpdatePromptFlow::checkUpdatePrompt() {
  state::UpdateInfo info;
  try {
    info = container_.read(updatePromptProvider).updateInfo;
  } catch (const state::StateError&) {
    co_return;
  }
  if (info.forceUpdate && info.hasUpdate) {
    auto shown = maybeShowUpdateDialog(info);
    co_await shown;
  } else {
    async::spawnGuarded(maybeShowUpdateDialog(info), "UpdatePromptFlow.maybeShowUpdateDialog");
  }
}

QCoro::Task<void> UpdatePromptFlow::maybeShowUpdateDialog(state::UpdateInfo info) {
  // The work holds its own state, so a prompt left open outlives nothing it uses.
  return show(prompt_, coordinator_, std::move(info));
}

QCoro::Task<void> UpdatePromptFlow::show(std::shared_ptr<PromptState> prompt,
                                         std::shared_ptr<DeepLinkCoordinator> coordinator, state::UpdateInfo info) {
  if (!info.hasUpdate || (!info.forceUpdate && !info.promptUpdate)) co_return;
  if (prompt->lastPrompted == info.latestVersion || prompt->showing) co_return;
  prompt->lastPrompted = info.latestVersion;
  prompt->showing = true;
  try {
    auto shown = coordinator->showUpdateDialog(info.forceUpdate);
    co_await shown;
  } catch (...) {
    prompt->showing = false;
    throw;
  }
  prompt->showing = false;
}

void UpdatePromptFlow::listenUpdateInfo() {
  if (subscription_) return;
  subscription_ = container_.listen(
      remoteConfigStateStoreProvider.select([](const state::RemoteConfigState& s) { return s.updateInfo; }),
      [prompt = prompt_, coordinator = coordinator_](const state::UpdateInfo* previous, const state::UpdateInfo& next) {
        if (previous && state::sameValue(*previous, next)) return;
        async::spawnGuarded(show(prompt, coordinator, next), "UpdatePromptFlow.maybeShowUpdateDialog");
      });
}

}  // namespace qirvo::services
