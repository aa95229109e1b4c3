// Shared by the view tests: the set-up of a view under the test display, and
// what the tests that take keys need.
#pragma once

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QUrl>
#include <QVariantMap>
#include <QWindow>
#include <gtest/gtest.h>

#include <memory>

#include "app/ui/quick_setup.h"

namespace qirvo::test {

#ifdef QIRVO_UI_TEST_QML
// A QML file of the view tests' own.
inline QUrl testQml(const char* name) { return QUrl::fromLocalFile(QStringLiteral(QIRVO_UI_TEST_QML "/") + name); }
#endif

// The app's Quick set-up on the test display, with the app's modules importable.
inline void prepareScreenEngine(QQmlEngine& engine) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "ui tests run on the test display";
  ui::prepareQuickUi();
  engine.addImportPath(QStringLiteral("qrc:/"));
}

// `source` loaded into `view` (made here when null) with the root's initial
// properties, the root sized to the view.
inline void loadScreen(QQmlEngine& engine, std::unique_ptr<QQuickView>& view, const QUrl& source,
                       const QVariantMap& properties) {
  if (!view) view = std::make_unique<QQuickView>(&engine, nullptr);
  view->setInitialProperties(properties);
  view->setResizeMode(QQuickView::SizeRootObjectToView);
  view->setSource(source);
  ASSERT_TRUE(view->rootObject()) << view->errors().value(0).toString().toStdString();
}

// The view shown at the given size, once its window is exposed.
inline void showScreen(QQuickView& view, int width, int height) {
  view.resize(width, height);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
}

// Key events reach a window's focus item only while it is the active window;
// another program on the test display may take that away, so it is asked for
// again until granted.
inline bool holdActive(QWindow& window, int ms = 5000) {
  return QTest::qWaitFor(
      [&] {
        if (!window.isActive()) window.requestActivate();
        return window.isActive();
      },
      ms);
}

inline void pressKey(QWindow& window, Qt::Key key) {
  holdActive(window);
  QTest::keyClick(&window, key);
}

// Items made by repeaters and views have no object parent to find them by:
// they are found through the item tree.
inline QQuickItem* findItem(QQuickItem* item, const QString& name) {
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = findItem(child, name)) return found;
  return nullptr;
}

// Whether every route slot under `item` has ended its enter transition; a
// leaving route runs back towards 0 and its slot goes once it is out.
inline bool routesAtRest(QQuickItem* item) {
  if (item->objectName().startsWith(QStringLiteral("route:")) && item->property("progress").toDouble() < 1.0)
    return false;
  for (QQuickItem* child : item->childItems())
    if (!routesAtRest(child)) return false;
  return true;
}

// Waits until the view's routes are at rest (and `also` holds).
template <typename Pred>
inline bool waitForRoutesAtRest(QQuickView& view, Pred also, int ms = 5000) {
  return QTest::qWaitFor([&] { return view.rootObject() && routesAtRest(view.rootObject()) && also(); }, ms);
}
inline bool waitForRoutesAtRest(QQuickView& view, int ms = 5000) {
  return waitForRoutesAtRest(view, [] { return true; }, ms);
}

}  // namespace qirvo::test
