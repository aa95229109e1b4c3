#pragma once
// Screenshots of a Qt Quick window for ui tests, and pixel probes on them.
//
//   QImage shot = test::firstFrameWithContent(window);
//   test::KeepOnFailure keep(shot, "dialog_over_page");   // PNG under QIRVO_TEST_TMP if the test fails
//   EXPECT_EQ(test::colorAt(shot, {5, 5}), expected);
//   test::ColorBox red = test::findColor(shot, Qt::red);  // its bounding box and pixel count
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <chrono>

class QQuickWindow;

namespace qirvo::test {

// The first grab that shows more than one colour (the window has drawn its
// content), or the last grab when none did within the limit.
QImage firstFrameWithContent(QQuickWindow& window, std::chrono::milliseconds limit = std::chrono::seconds(5));
// Grabs again once the window has drawn a new frame (after animations moved).
QImage nextFrame(QQuickWindow& window);
// The first of two frames in a row that are alike: nothing on the window moves
// any more. Fails the running test when the picture keeps changing past `limit`.
QImage stillFrame(QQuickWindow& window, std::chrono::milliseconds limit = std::chrono::seconds(5));

QColor colorAt(const QImage& image, QPoint at);
// Whether two colours differ by at most tolerance in each channel.
bool nearColor(QColor a, QColor b, int tolerance);

struct ColorBox {
  QRect box;      // empty when the colour does not occur
  int count = 0;  // pixels of the colour
};
ColorBox findColor(const QImage& image, QColor color, int tolerance = 0);
// Pixels whose channels differ by more than spread (coloured, not grey).
int colouredPixels(const QImage& image, int spread = 60);

// Writes the image to QIRVO_TEST_TMP/<name>.png and returns the path.
QString saveScreenshot(const QImage& image, const QString& name);

// Keeps the screenshot when the running test has failed by the end of the scope.
class KeepOnFailure {
 public:
  KeepOnFailure(const QImage& image, QString name) : image_(image), name_(std::move(name)) {}
  ~KeepOnFailure();
  void update(const QImage& image) { image_ = image; }

 private:
  QImage image_;
  QString name_;
};

}  // namespace qirvo::test
