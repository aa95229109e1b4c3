// The C++ types of the log and connections viewers as QML sees them
// (`import Qirvo.Screens`).
#pragma once

#include <QtQml/qqmlregistration.h>

#include "app/screens/connections/connections_page_model.h"
#include "app/screens/logs/logs_page_model.h"

namespace qirvo::screens::qml {

// QML creates the page model itself; the lines model below can only be reached through an object
// that already exists.
struct LogsPageModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::screens::LogsPageModel)
  QML_NAMED_ELEMENT(LogsPageModel)
};

// The name lets QML refer to the type, but creating one there is an error that shows this text.
struct LogLinesModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::screens::LogLinesModel)
  QML_NAMED_ELEMENT(LogLinesModel)
  QML_UNCREATABLE("the page model holds its lines")
};

// The QML name is singular while the C++ type is LogTones.
struct LogToneForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::screens::LogTones)
  QML_NAMED_ELEMENT(LogTone)
  QML_UNCREATABLE("an enumeration")
};

// Registered under a name so that QML can read the enumeration's values through it.
struct LogStatusForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::screens::LogStatus)
  QML_NAMED_ELEMENT(LogStatus)
  QML_UNCREATABLE("an enumeration")
};

// Creatable, like the log page's model.
struct ConnectionsPageModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::screens::ConnectionsPageModel)
  QML_NAMED_ELEMENT(ConnectionsPageModel)
};

}  // namespace qirvo::screens::qml
