// The main of every Qt Quick Test program; each run gets one tst_*.qml as -input.
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include "tests/support/qml_test_setup.h"

Q_IMPORT_QML_PLUGIN(Qirvo_UiPlugin)

QUICK_TEST_MAIN_WITH_SETUP(qirvo_qml, qirvo::test::QmlTestSetup)
