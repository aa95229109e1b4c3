// The baseline of the start-up benchmark: what the `qml` runtime does to show
// one window, and nothing more (an application object, a QML engine, one
// Window of the app's size), so that the app's figures are read against what
// Qt Quick itself costs on the same display. Built a second time with
// STARTUP_WITH_WEB_ENGINE: the same window in a program that links Qt WebEngine
// and initialises it before the application object, as the app must, to show
// what that costs by itself.
#include <QApplication>
#include <QQmlApplicationEngine>
#ifdef STARTUP_WITH_WEB_ENGINE
#include <QWebEngineUrlScheme>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#endif

int main(int argc, char** argv) {
#ifdef STARTUP_WITH_WEB_ENGINE
  QWebEngineUrlScheme scheme("qirvo");
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
  QWebEngineUrlScheme::registerScheme(scheme);
  QtWebEngineQuick::initialize();
#endif
  QApplication app(argc, argv);
  QQmlApplicationEngine engine;
  engine.loadData(QByteArrayLiteral("import QtQuick\n"
                                    "Window { visible: true; width: 1000; height: 700; color: \"white\"\n"
                                    "  Text { anchors.centerIn: parent; text: \"bare window\" } }\n"));
  if (engine.rootObjects().isEmpty()) return 1;
  return app.exec();
}
