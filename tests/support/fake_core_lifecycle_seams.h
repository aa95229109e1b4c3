#pragma once
// Recording fakes of what the core lifecycle hands on: the DNS manager's
// reconciliation and the core error dialog. Either can be held open until the
// test lets it go, so a test can see that the lifecycle waits (or does not).
#include <QString>
#include <QCoroTask>

#include <optional>
#include <vector>

#include "app/core/lifecycle/lifecycle_seams.h"
#include "app/state/async/completer.h"

namespace qirvo::test {

class RecordingDnsReconciler : public core::DnsReconciler {
 public:
  int started = 0;
  int finished = 0;
  std::optional<async::Completer<void>> gate;  // holds reconcile while set

  QCoro::Task<> reconcile() override {
    ++started;
    if (gate) co_await gate->future();
    ++finished;
  }
};

class RecordingCoreErrorDialog : public core::CoreErrorDialogPresenter {
 public:
  struct Shown {
    ui::ViewContextPtr context;
    QString detail;
    QString message;
    std::optional<QString> hint;
  };
  std::vector<Shown> shown;
  std::optional<async::Completer<void>> gate;  // the dialog stays open while set

  QCoro::Task<> showCoreErrorDialog(ui::ViewContextPtr context, QString detail, QString message,
                                    std::optional<QString> hint) override {
    shown.push_back({context, detail, message, hint});
    if (gate) co_await gate->future();
  }
};

}  // namespace qirvo::test
