// The startup error view on a real display: a screenshot of each layout.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "host/lib/startup/macos_startup_error_view_controller.h"

namespace qirvo::host {
namespace {

MacOSStartupDiagnostics diagnostics(bool device) {
  StartupEnvironment env;
  env.bundle.shortVersion = QStringLiteral("0.17.5");
  env.bundle.buildVersion = QStringLiteral("1");
  env.bundle.artifactArchitecture = QStringLiteral("x86_64");
  env.operatingSystemVersion = {14, 0, 0};
  env.operatingSystemVersionString = QStringLiteral("Version 14.0");
  env.processArchitecture = QStringLiteral("x86_64");
  GraphicsDevice gpu;
  gpu.name = QStringLiteral("Test GPU");
  const FixedGraphicsDeviceList devices(device ? std::vector<GraphicsDevice>{gpu} : std::vector<GraphicsDevice>{},
                                        std::nullopt);
  return MacOSStartupDiagnostics::collect(env, devices);
}

QString screenshotPath(const char* name) {
  QDir dir(qEnvironmentVariable("QIRVO_TEST_TMP", QDir::tempPath()) + QStringLiteral("/screenshots"));
  dir.mkpath(QStringLiteral("."));
  return dir.filePath(QString::fromLatin1(name));
}

// Rows that hold anything but the background colour.
int inkedRows(const QImage& image, QColor background) {
  int rows = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixelColor(x, y) != background) {
        ++rows;
        break;
      }
    }
  }
  return rows;
}

TEST(StartupErrorViewScreenshot, GraphicsFailureLayout) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "ui tests run on the test display";
  const auto d = diagnostics(false);
  const auto failure = evaluatePreflight(d);
  ASSERT_TRUE(failure && failure->forceStartMessage);
  MacOSStartupErrorViewController view(failure->title, failure->messageLines, d, failure->forceStartMessage, [] {}, [] {});
  view.resize(620, 420);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  const QImage shot = view.grab().toImage();
  ASSERT_TRUE(shot.save(screenshotPath("startup_error_view_graphics.png")));
  EXPECT_GT(inkedRows(shot, view.palette().color(QPalette::Window)), 200);

  // Buttons: copy and force start on the left, quit on the right, in one row.
  auto* copy = view.findChild<QPushButton*>(QStringLiteral("copyButton"));
  auto* force = view.findChild<QPushButton*>(QStringLiteral("forceStartButton"));
  auto* quit = view.findChild<QPushButton*>(QStringLiteral("quitButton"));
  ASSERT_TRUE(copy && force && quit);
  EXPECT_LT(copy->geometry().right(), force->geometry().left());
  EXPECT_GT(quit->geometry().left(), force->geometry().right() + 100);
  EXPECT_EQ(copy->geometry().center().y(), quit->geometry().center().y());
  EXPECT_GE(copy->width(), 140);
  EXPECT_GE(force->width(), 100);
  auto* report = view.findChild<QWidget*>(QStringLiteral("reportBox"));
  auto* note = view.findChild<QWidget*>(QStringLiteral("forceStartNote"));
  ASSERT_TRUE(report && note);
  EXPECT_GE(report->height(), 160);
  // Top to bottom without overlap: report box, note, buttons.
  EXPECT_LE(report->geometry().bottom(), note->geometry().top());
  EXPECT_LE(note->geometry().bottom(), copy->geometry().top());
}

TEST(StartupErrorViewScreenshot, VersionFailureLayoutHasNoForceStart) {
  auto d = diagnostics(true);
  d.operatingSystemVersion = {11, 0, 0};
  const auto failure = evaluatePreflight(d);
  ASSERT_TRUE(failure && !failure->forceStartMessage);
  MacOSStartupErrorViewController view(failure->title, failure->messageLines, d, std::nullopt, [] {}, [] {});
  view.resize(620, 420);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  ASSERT_TRUE(view.grab().toImage().save(screenshotPath("startup_error_view_version.png")));
  EXPECT_FALSE(view.findChild<QPushButton*>(QStringLiteral("forceStartButton")));
  EXPECT_FALSE(view.findChild<QWidget*>(QStringLiteral("forceStartNote")));
}

}  // namespace
}  // namespace qirvo::host
