// The C++ types of the start-up gate as QML sees them (`import Qirvo.Shell`).
#pragma once

#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

#include "app/shell/ui/startup_gate.h"

namespace qirvo::shell::qml {

struct StartupGateModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::shell::StartupGateModel)
  QML_NAMED_ELEMENT(StartupGateModel)
};

}  // namespace qirvo::shell::qml
