// Shared by the view tests that take keys.
#pragma once

#include <QQuickItem>
#include <QTest>
#include <QWindow>

namespace qirvo::test {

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

}  // namespace qirvo::test
