/*
 * Maps each dialog key to the QML component that draws it, through one constant table searched
 * from the top. The plain lookup reports a missing row as none, and the other two functions build
 * on it: one logs the gap when a dialog is about to be shown, the other gathers all gaps at once.
 * Nothing here loads a component, so a URL that is returned may still fail to load later.
 */
#include "app/ui/dialogs/dialog_registry.h"

#include <algorithm>
#include <array>
#include <utility>

#include "app/shell/logging/app_logger.h"

namespace qirvo::ui {

namespace {

// Every dialog's component, by the URL of its module's resources. A component
// of a module the executable does not link fails to load: the route then
// closes with no result (RouteView), and the registry test names the key.
constexpr std::array<std::pair<DialogKey, const char*>, 17> kDialogComponents{{
    {DialogKey::confirm, "qrc:/Qirvo/Ui/qml/ConfirmDialog.qml"},
    {DialogKey::message, "qrc:/Qirvo/Ui/qml/MessageDialog.qml"},
    {DialogKey::options, "qrc:/Qirvo/Ui/qml/OptionsDialog.qml"},
    {DialogKey::textInput, "qrc:/Qirvo/Ui/qml/TextInputDialog.qml"},
    {DialogKey::webFieldInput, "qrc:/Qirvo/Ui/qml/WebFieldInputDialog.qml"},
    {DialogKey::sheetBody, "qrc:/Qirvo/Ui/qml/SheetBody.qml"},
    {DialogKey::deleteAccount, "qrc:/Qirvo/Account/qml/DeleteAccountDialog.qml"},
    {DialogKey::coreError, "qrc:/Qirvo/Screens/CoreErrorDialog.qml"},
    {DialogKey::portInUse, "qrc:/Qirvo/Screens/PortInUseDialog.qml"},
    {DialogKey::update, "qrc:/Qirvo/Screens/UpdateDialog.qml"},
    {DialogKey::scanToVisit, "qrc:/Qirvo/Account/qml/ScanToVisitDialog.qml"},
    {DialogKey::qrLogin, "qrc:/Qirvo/Account/qml/QrLoginView.qml"},
    {DialogKey::tvPlugin, "qrc:/Qirvo/Plugins/TvPluginDialog.qml"},
    {DialogKey::configField, "qrc:/Qirvo/Plugins/ConfigFieldDialog.qml"},
    {DialogKey::portSettings, "qrc:/Qirvo/Screens/PortSettingsPage.qml"},
    {DialogKey::keyValue, "qrc:/Qirvo/Screens/KeyValueDialog.qml"},
    {DialogKey::runtimeCrash, "qrc:/Qirvo/Shell/RuntimeCrashDialog.qml"},
}};

}  // namespace

// A linear search over 17 rows. If a key had two rows, the first would win. A new row also needs
// the array's size raised, since surplus initializers do not compile.
std::optional<QUrl> dialogComponent(DialogKey key) {
  const auto row = std::find_if(kDialogComponents.begin(), kDialogComponents.end(),
                                [key](const auto& entry) { return entry.first == key; });
  if (row == kDialogComponents.end()) return std::nullopt;
  return QUrl(QString::fromLatin1(row->second));
}

// Logs but still returns none, so the caller must handle a dialog that cannot be shown.
std::optional<QUrl> resolveDialogComponent(DialogKey key) {
  std::optional<QUrl> component = dialogComponent(key);
  if (!component)
    shell::AppLogger::logError(QStringLiteral("NAV"), QStringLiteral("No dialog component for %1: the dialog is not shown")
                                                          .arg(QString::fromStdString(enums::enumText(key))));
  return component;
}

// Walks the enumeration rather than the table, so a key added to the enumeration without a row
// turns up here. An empty result means that every listed key has a component, not that its file
// exists.
std::vector<DialogKey> unmappedDialogKeys() {
  std::vector<DialogKey> missing;
  for (DialogKey key : enums::enumValues<DialogKey>())
    if (!dialogComponent(key)) missing.push_back(key);
  return missing;
}

}  // namespace qirvo::ui
