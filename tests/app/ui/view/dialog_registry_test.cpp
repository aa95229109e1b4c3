// The dialog registry against the components the app builds: every key has a
// component, and each component loads in an engine with the app's modules. A
// key added without its row, or a row whose file moved, fails here rather than
// as an empty dialog in the running app.
#include <QQmlComponent>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <set>

#include "app/ui/dialogs/dialog_registry.h"
#include "tests/app/ui/view/view_helpers.h"

// Every module that holds a dialog of the table is linked and imported here.
Q_IMPORT_QML_PLUGIN(Qirvo_UiPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_L10nPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_AccountPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_PluginsPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_ScreensPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_ShellPlugin)

namespace qirvo::ui {
namespace {

std::string nameOf(DialogKey key) { return enums::enumText(key); }

// Dialogs whose views are still to be written: their rows name the files they
// will have. Each still fails to load; once its view loads, it leaves this list
// and the walk below holds it to loading.
const std::set<DialogKey> kViewsToCome = {};

// The component's status once loading is over, with its errors.
QString loadErrors(QQmlEngine& engine, const QUrl& url, QQmlComponent::Status& status) {
  QQmlComponent component(&engine, url, QQmlComponent::PreferSynchronous);
  EXPECT_TRUE(QTest::qWaitFor([&] { return component.status() != QQmlComponent::Loading; }, 5000));
  status = component.status();
  return component.errorString();
}

TEST(DialogRegistry, EveryKeyHasAComponentThatLoads) {
  QQmlEngine engine;
  ASSERT_NO_FATAL_FAILURE(test::prepareScreenEngine(engine));
  EXPECT_TRUE(unmappedDialogKeys().empty());
  std::set<QUrl> seen;
  for (DialogKey key : enums::enumValues<DialogKey>()) {
    const std::optional<QUrl> url = dialogComponent(key);
    ASSERT_TRUE(url) << nameOf(key) << " has no component in the registry";
    EXPECT_TRUE(seen.insert(*url).second) << nameOf(key) << " shares its component " << url->toString().toStdString();
    QQmlComponent::Status status;
    const QString errors = loadErrors(engine, *url, status);
    if (kViewsToCome.contains(key)) {
      EXPECT_EQ(status, QQmlComponent::Error)
          << nameOf(key) << " now loads from " << url->toString().toStdString() << ": take it off kViewsToCome";
      continue;
    }
    EXPECT_EQ(status, QQmlComponent::Ready) << nameOf(key) << ": " << errors.toStdString();
  }
}

}  // namespace
}  // namespace qirvo::ui
