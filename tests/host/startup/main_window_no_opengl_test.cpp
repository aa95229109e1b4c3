// The main window in a process without OpenGL: the graphics check fails with
// force start offered, and forcing the start draws the engine on Qt Quick's
// software renderer.
#include <QGuiApplication>
#include <QImage>
#include <QPushButton>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickView>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTest>
#include <cstdlib>
#include <gtest/gtest.h>

#include "host/lib/startup/macos_startup_error_view_controller.h"
#include "host/lib/window/main_window.h"

namespace qirvo::host {
namespace {

// Before the application object exists: neither the offscreen nor the X11
// platform can make an OpenGL context in this process.
[[maybe_unused]] const int kNoOpenGl = [] {
  setenv("QT_QPA_OFFSCREEN_NO_GLX", "1", 1);
  setenv("QT_XCB_GL_INTEGRATION", "none", 1);
  return 0;
}();

class NoLoginItem final : public LoginItemFacility {
 public:
  bool isEnabled() const override { return false; }
  bool setEnabled(bool) override { return false; }
};

const QColor kContent(0x12, 0x34, 0x56);

TEST(HostMainWindowWithoutOpenGl, ForceStartDrawsTheEngineOnTheSoftwareRenderer) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "ui tests run on the test display";
  std::vector<std::string> logLines;
  bool entryRan = false;
  MainWindowOptions options;
  options.log = [&](HostLogLevel, std::string_view tag, std::string_view message) {
    logLines.push_back("[" + std::string(tag) + "] " + std::string(message));
  };
  options.loginItem = std::make_shared<NoLoginItem>();
  options.quit = [] {};
  // A one-colour scene in place of the application.
  options.entryPoint = [&](EngineViewController& view, const MacOSStartupDiagnostics&) {
    auto* component = new QQmlComponent(view.engine(), &view);
    component->setData("import QtQuick\nRectangle { color: \"#123456\" }", QUrl());
    QObject* root = component->create();
    ASSERT_TRUE(root) << component->errorString().toStdString();
    view.quickWindow()->setContent(QUrl(), component, root);
    view.window()->show();
    entryRan = true;
  };
  MainWindow window(std::move(options));
  window.awakeFromNib();  // the real probe: no default device here
  window.show();
  ASSERT_TRUE(window.startupErrorView()) << "the graphics check fails without OpenGL";
  EXPECT_TRUE(window.startupErrorView()->forceStartMessage());
  auto* force = window.findChild<QPushButton*>(QStringLiteral("forceStartButton"));
  ASSERT_TRUE(force);

  force->click();
  ASSERT_TRUE(window.engine());
  ASSERT_TRUE(QTest::qWaitFor([&] { return entryRan; }));
  EngineViewController* engine = window.engine();
  const QPoint centre(engine->width() / 2, engine->height() / 2);
  EXPECT_TRUE(QTest::qWaitFor([&] { return engine->quickWindow()->grabWindow().pixelColor(centre) == kContent; }))
      << "the scene is drawn";
  ASSERT_TRUE(engine->quickWindow()->rendererInterface());
  EXPECT_EQ(engine->quickWindow()->rendererInterface()->graphicsApi(), QSGRendererInterface::Software);
  ASSERT_EQ(logLines.size(), 2u);
  EXPECT_TRUE(logLines[1].starts_with("[STARTUP] Force starting")) << logLines[1];
  EXPECT_NE(logLines[1].find("software renderer"), std::string::npos) << logLines[1];
  EXPECT_NE(logLines[1].find("after startup preflight failed:\n" + window.diagnostics().report().toStdString()),
            std::string::npos);
}

}  // namespace
}  // namespace qirvo::host
