// Renders a QML item on the test display (Xvfb, with OpenGL) and reads its pixels.
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

TEST(QmlRender, RectangleIsDrawnWithItsColour) {
  if (QGuiApplication::platformName() != QLatin1String("xcb"))
    GTEST_SKIP() << "needs the test display (platform " << QGuiApplication::platformName().toStdString() << ")";
  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData(R"(
    import QtQuick
    Window {
      width: 120; height: 80; visible: true; color: "white"
      Rectangle { x: 20; y: 20; width: 40; height: 30; color: "#d81b60" }
    })",
                    QUrl());
  std::unique_ptr<QObject> root(component.create());
  ASSERT_TRUE(root) << component.errorString().toStdString();
  auto* window = qobject_cast<QQuickWindow*>(root.get());
  ASSERT_TRUE(window);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  QImage image;
  for (int i = 0; i < 50 && (image.isNull() || image.pixelColor(30, 30) != QColor("#d81b60")); ++i) {
    QTest::qWait(20);
    image = window->grabWindow();
  }
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.pixelColor(30, 30), QColor("#d81b60"));
  EXPECT_EQ(image.pixelColor(5, 5), QColor(Qt::white));
  EXPECT_EQ(image.pixelColor(70, 60), QColor(Qt::white));
}
