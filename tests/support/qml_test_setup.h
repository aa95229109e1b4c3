#pragma once
// The set-up of the Qt Quick Test programs: the app's style and fonts, and the
// import path of the static modules.
#include <QObject>

#include "tests/support/test_home.h"

class QQmlEngine;

namespace qirvo::test {

class QmlTestSetup : public QObject {
  Q_OBJECT
  // Made before the application, and kept while the program runs.
  TestHome home_;

 public slots:
  void applicationAvailable();
  void qmlEngineAvailable(QQmlEngine* engine);
};

}  // namespace qirvo::test
