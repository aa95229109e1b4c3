// The dialog for a crash recorded while the app runs: one at a time, shown on
// the root navigator a turn after the record, with a barrier and a route that
// neither a tap outside nor back closes; Confirm acknowledges the record.
#pragma once

#include <QCoroTask>

#include <functional>
#include <memory>

#include "app/services/crash/runtime_crash_dialog.h"
#include "app/state/provider/provider_container.h"

namespace qirvo::network {
class Clipboard;
}

namespace qirvo::shell {

class FrameScheduler;

class ShellRuntimeCrashDialog final : public RuntimeCrashDialog {
 public:
  // mounted: is the root still there. frames: none is the UI's. clipboard:
  // none is the system's.
  ShellRuntimeCrashDialog(state::ProviderContainer& container, std::function<bool()> mounted,
                          FrameScheduler* frames = nullptr, std::shared_ptr<network::Clipboard> clipboard = nullptr);
  QCoro::Task<void> showRuntimeCrashDialog(CrashRecord record) override;
  bool showing() const { return *showing_; }

 private:
  QCoro::Task<void> show(CrashRecord record);
  state::ProviderContainer& container_;
  std::function<bool()> mounted_;
  FrameScheduler* frames_;
  std::shared_ptr<network::Clipboard> clipboard_;
  std::shared_ptr<bool> showing_ = std::make_shared<bool>(false);
};

}  // namespace qirvo::shell
