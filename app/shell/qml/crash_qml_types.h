// The C++ types of the crash pages as QML sees them (`import Qirvo.Shell`).
#pragma once

#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

#include "app/shell/ui/crash_report.h"

namespace qirvo::shell::qml {

struct CrashReportPageModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::shell::CrashReportPageModel)
  QML_NAMED_ELEMENT(CrashReportPageModel)
  QML_UNCREATABLE("made by the crash-recovery start")
};

}  // namespace qirvo::shell::qml
