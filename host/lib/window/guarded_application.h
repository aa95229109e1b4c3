#pragma once
// The host program's application object. An exception that escapes an event
// handler would end the process without a trace: it goes to the guarded zone
// (or the process error sink) with the source "event handler" instead, the
// event counts as not handled, and the loop goes on.
#include <QApplication>

namespace qirvo::host {

inline constexpr const char* kEventHandlerErrorSource = "event handler";

class GuardedApplication final : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace qirvo::host
