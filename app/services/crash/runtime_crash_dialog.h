#pragma once
// The dialog that tells the user about an error recorded while the app runs,
// from runtimeCrashDialogProvider; the root shell opens it for every new crash
// record.
#include <QCoroTask>

#include <memory>

#include "app/shell/crash/crash_record.h"
#include "app/state/provider/provider.h"

namespace qirvo::shell {

class RuntimeCrashDialog {
 public:
  virtual ~RuntimeCrashDialog() = default;
  virtual QCoro::Task<void> showRuntimeCrashDialog(CrashRecord record) = 0;
};

extern const state::Provider<std::shared_ptr<RuntimeCrashDialog>> runtimeCrashDialogProvider;

}  // namespace qirvo::shell
