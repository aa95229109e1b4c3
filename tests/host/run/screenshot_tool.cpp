// make-run-screenshot OUT.png [X Y W H]: saves the test display (or that part of
// it) as a PNG, for the make-run driver's screenshots.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 6) {
    std::fprintf(stderr, "usage: make-run-screenshot OUT.png [X Y W H]\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  QGuiApplication app(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) {
    std::fprintf(stderr, "make-run-screenshot: no screen\n");
    return 1;
  }
  const QPixmap shot = argc == 6 ? screen->grabWindow(0, std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                                                      std::atoi(argv[5]))
                                 : screen->grabWindow(0);
  if (shot.isNull() || !shot.toImage().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "make-run-screenshot: cannot save %s\n", argv[1]);
    return 1;
  }
  return 0;
}
