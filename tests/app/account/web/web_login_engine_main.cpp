// The main of the web engine tests: the app's scheme and WebEngine come before
// the application object, as in the host program.
#include <QGuiApplication>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/account/qml/web_engine_login_runtime.h"
#include "tests/support/test_home.h"

int main(int argc, char** argv) {
  const qirvo::test::TestHome home;
  if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
  testing::InitGoogleTest(&argc, argv);
  qirvo::account::registerWebLoginUrlScheme();
  QtWebEngineQuick::initialize();
  QGuiApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
