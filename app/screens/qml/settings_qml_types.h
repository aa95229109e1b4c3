// The C++ types of the settings pages as QML sees them (`import Qirvo.Screens`).
#pragma once

#include <QtQml/qqmlregistration.h>

#include "app/screens/settings/advanced_settings.h"
#include "app/screens/settings/application_settings.h"
#include "app/screens/settings/key_value_list.h"
#include "app/screens/settings/port_settings.h"
#include "app/screens/settings/settings_home.h"

namespace qirvo::screens::qml {

// The settings models derive from this base, and QML must know it to resolve the properties and
// signals they inherit. It has no element name, so a QML file can neither create it nor name it.
struct SettingsRowsModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::screens::SettingsRowsModel)
  QML_ANONYMOUS
};
struct ApplicationSettingsModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::screens::ApplicationSettingsModel)
  QML_NAMED_ELEMENT(ApplicationSettingsModel)
};
struct AdvancedSettingsModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::screens::AdvancedSettingsModel)
  QML_NAMED_ELEMENT(AdvancedSettingsModel)
};
// Declared in advanced_settings.h together with the Advanced and Network models, hence no include
// of its own.
struct GeneralSettingsModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::screens::GeneralSettingsModel)
  QML_NAMED_ELEMENT(GeneralSettingsModel)
};
struct NetworkSettingsModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::screens::NetworkSettingsModel)
  QML_NAMED_ELEMENT(NetworkSettingsModel)
};
struct KeyValueListModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::screens::KeyValueListModel)
  QML_NAMED_ELEMENT(KeyValueListModel)
};
// Named so that QML can refer to the type, yet creation from QML is refused with the text below;
// instances come from C++.
struct KeyValueDialogModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::screens::KeyValueDialogModel)
  QML_NAMED_ELEMENT(KeyValueDialogModel)
  QML_UNCREATABLE("made by the list editors")
};
// As with the dialog model above, a QML file can only use an instance it is handed.
struct PortSettingsPageModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::screens::PortSettingsPageModel)
  QML_NAMED_ELEMENT(PortSettingsPageModel)
  QML_UNCREATABLE("made by the Port row")
};
struct SettingsHomeModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::screens::SettingsHomeModel)
  QML_NAMED_ELEMENT(SettingsHomeModel)
};
// A separate element from SettingsHomeModel, so a QML page picks one of the two by name.
struct TvSettingsHomeModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::screens::TvSettingsHomeModel)
  QML_NAMED_ELEMENT(TvSettingsHomeModel)
};

}  // namespace qirvo::screens::qml
