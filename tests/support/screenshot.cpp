#include "tests/support/screenshot.h"

#include <QDir>
#include <QElapsedTimer>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <cstdlib>
#include <gtest/gtest.h>

namespace qirvo::test {

namespace {
bool hasContent(const QImage& image) {
  if (image.isNull()) return false;
  const QRgb first = image.pixel(0, 0);
  for (int y = 0; y < image.height(); y += 4)
    for (int x = 0; x < image.width(); x += 4)
      if (image.pixel(x, y) != first) return true;
  return false;
}
}  // namespace

QImage firstFrameWithContent(QQuickWindow& window, std::chrono::milliseconds limit) {
  QElapsedTimer timer;
  timer.start();
  QImage shot;
  while (timer.elapsed() < limit.count()) {
    if (window.isExposed()) {
      shot = window.grabWindow();
      if (hasContent(shot)) return shot;
    }
    QTest::qWait(20);
  }
  return shot;
}

QImage nextFrame(QQuickWindow& window) {
  QSignalSpy swapped(&window, &QQuickWindow::frameSwapped);
  window.update();
  swapped.wait(1000);
  return window.grabWindow();
}

QImage stillFrame(QQuickWindow& window, std::chrono::milliseconds limit) {
  QElapsedTimer timer;
  timer.start();
  QImage last = nextFrame(window);
  while (timer.elapsed() < limit.count()) {
    QImage shot = nextFrame(window);
    if (shot == last) return shot;
    last = std::move(shot);
  }
  ADD_FAILURE() << "the window was still changing after " << limit.count() << " ms";
  return last;
}

QColor colorAt(const QImage& image, QPoint at) { return image.pixelColor(at); }

bool nearColor(QColor a, QColor b, int tolerance) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

ColorBox findColor(const QImage& image, QColor color, int tolerance) {
  ColorBox found;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (nearColor(image.pixelColor(x, y), color, tolerance)) {
        ++found.count;
        found.box = found.box.united(QRect(x, y, 1, 1));
      }
  return found;
}

int colouredPixels(const QImage& image, int spread) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      const int hi = std::max({c.red(), c.green(), c.blue()});
      const int lo = std::min({c.red(), c.green(), c.blue()});
      if (hi - lo > spread) ++n;
    }
  return n;
}

QString saveScreenshot(const QImage& image, const QString& name) {
  const char* tmp = std::getenv("QIRVO_TEST_TMP");
  const QString dir = tmp ? QString::fromLocal8Bit(tmp) : QDir::tempPath();
  QDir().mkpath(dir);
  const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
  image.save(path);
  return path;
}

KeepOnFailure::~KeepOnFailure() {
  if (testing::Test::HasFailure())
    std::cerr << "screenshot kept in " << saveScreenshot(image_, name_).toStdString() << "\n";
}

}  // namespace qirvo::test
