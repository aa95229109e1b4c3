#pragma once
// The set-up of the Qt Quick Test programs: the app's style and fonts, and the
// import path of the static modules.
#include <QObject>

class QQmlEngine;

namespace qirvo::test {

class QmlTestSetup : public QObject {
  Q_OBJECT
 public slots:
  void applicationAvailable();
  void qmlEngineAvailable(QQmlEngine* engine);
};

}  // namespace qirvo::test
