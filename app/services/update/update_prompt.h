#pragma once
// What the remote configuration announces about a newer app, and the start-up
// prompt over it: each announced version prompts once per process, a forced
// one holds start-up while its dialog is open.
//
//   UpdatePromptFlow prompt(container, coordinator);   // the initializer keeps it
//   prompt.listenUpdateInfo();
//   co_await prompt.checkUpdatePrompt();
#include <QCoroTask>

#include <memory>
#include <optional>
#include <string>

#include "app/state/models/update_info.h"
#include "app/state/provider/provider.h"

namespace qirvo::services {

class DeepLinkCoordinator;

struct UpdatePrompt {
  state::UpdateAction updateAction;
  state::UpdateInfo updateInfo;
  QIRVO_RECORD(UpdatePrompt, updateAction, updateInfo)
};

// Keep-alive; follows the published remote configuration.
extern const state::Provider<UpdatePrompt> updatePromptProvider;

class UpdatePromptFlow {
 public:
  UpdatePromptFlow(state::ProviderContainer& container, std::shared_ptr<DeepLinkCoordinator> coordinator);
  ~UpdatePromptFlow();

  // The start-up check: a forced announcement is awaited (its dialog never
  // closes by itself), any other prompt runs on while start-up goes on. A
  // state error reading the announcement ends the check quietly.
  QCoro::Task<void> checkUpdatePrompt();
  // Nothing without an update to prompt for, for the version last prompted,
  // or while a prompt shows; else remembers the version and shows the dialog.
  QCoro::Task<void> maybeShowUpdateDialog(state::UpdateInfo info);
  // Once: every later unequal announcement goes to maybeShowUpdateDialog.
  void listenUpdateInfo();

  std::optional<std::string> lastPromptedVersion() const { return prompt_->lastPrompted; }
  bool showing() const { return prompt_->showing; }

 private:
  struct PromptState {
    std::optional<std::string> lastPrompted;
    bool showing = false;
  };
  static QCoro::Task<void> show(std::shared_ptr<PromptState> prompt, std::shared_ptr<DeepLinkCoordinator> coordinator,
                                state::UpdateInfo info);

  state::ProviderContainer& container_;
  std::shared_ptr<DeepLinkCoordinator> coordinator_;
  std::shared_ptr<PromptState> prompt_ = std::make_shared<PromptState>();
  std::optional<state::ProviderSubscription> subscription_;
};

}  // namespace qirvo::services
