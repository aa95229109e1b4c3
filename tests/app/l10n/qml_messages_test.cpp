// QML texts bound to the catalogue follow a change of language at once.
#include <QQmlComponent>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <memory>

#include <gtest/gtest.h>

#include "app/l10n/message_lookup_testing.h"
#include "app/l10n/messages.h"

Q_IMPORT_QML_PLUGIN(Qirvo_L10nPlugin)

namespace qirvo::l10n {
namespace {

TEST(QmlMessages, BoundTextsFollowTheLanguage) {
  resetMessageLookupForTesting();
  Messages::load(Locale("en"));
  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData(R"(
    import QtQml
    import Qirvo.L10n
    QtObject {
      property int port: 7890
      property string simple: Messages.copy
      property string keyword: Messages["delete"]
      property string withArgs: Messages.portAutoSwitched(port, port + 1)
      property string byText: Messages.lookup("dashboard")
      property string locale: Messages.localeName
    })",
                    QUrl());
  std::unique_ptr<QObject> root(component.create());
  ASSERT_TRUE(root) << component.errorString().toStdString();
  const auto read = [&root](const char* name) { return root->property(name).toString(); };
  EXPECT_EQ(read("simple"), "Copy");
  EXPECT_EQ(read("keyword"), "Delete");
  EXPECT_EQ(read("withArgs"), "Port 7890 was in use, switched to 7891.");
  EXPECT_EQ(read("byText"), "Home");

  Messages::load(Locale("ja"));
  EXPECT_EQ(read("simple"), "コピー");
  EXPECT_EQ(read("keyword"), "削除");
  EXPECT_EQ(read("withArgs"), "ポート 7890 が使用中のため、自動で 7891 に切り替えました。");
  EXPECT_EQ(read("byText"), "ホーム");
  EXPECT_EQ(read("locale"), "ja");

  root->setProperty("port", 1080);  // arguments still rebind as usual
  EXPECT_EQ(read("withArgs"), "ポート 1080 が使用中のため、自動で 1081 に切り替えました。");
  resetMessageLookupForTesting();
}

}  // namespace
}  // namespace qirvo::l10n
