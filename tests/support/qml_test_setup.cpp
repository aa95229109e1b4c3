#include "tests/support/qml_test_setup.h"

#include <QQmlEngine>

#include "app/ui/quick_setup.h"

namespace qirvo::test {

void QmlTestSetup::applicationAvailable() { ui::prepareQuickUi(); }

void QmlTestSetup::qmlEngineAvailable(QQmlEngine* engine) { engine->addImportPath(QStringLiteral("qrc:/")); }

}  // namespace qirvo::test
