// A second start of the application, as its own process, for the single-instance
// tests:
//
//   second_instance_driver [--setup] ARGS...
//
// It runs the first step of the interactive start over ARGS, which ends the
// process with exit code 0 when a link went to a running instance. Otherwise, with --setup, it
// runs the window set-up over a recording window manager that prints each call
// as "window: <call>" on standard output, and prints "setup done" when the set-up
// came back. The endpoint comes from QIRVO_INSTANCE_ADDRESS, the instance secret
// from QIRVO_APP_SUPPORT_DIR.
#include <QCoreApplication>
#include <QCoroTask>
#include <QTimer>

#include <cstdio>

#include "app/main/link_check.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/startup/single_instance.h"
#include "app/shell/window/window_controller.h"
#include "tests/support/recording_window_manager.h"

namespace {

void say(const QString& line) {
  std::printf("%s\n", line.toUtf8().constData());
  std::fflush(stdout);
}

QCoro::Task<void> run(QStringList arguments) {
  using namespace qirvo;
  const bool setup = arguments.removeAll(QStringLiteral("--setup")) > 0;
  co_await app::forwardLinkOrContinue(arguments);
  say(QStringLiteral("continued"));
  if (setup) {
    auto windows = std::make_shared<test::RecordingWindowManager>();
    windows->onCall = [](const QString& call) { say(QStringLiteral("window: ") + call); };
    shell::WindowController controller(std::make_shared<shell::SingleInstanceServer>(), nullptr, windows);
    co_await controller.setup(state::WindowProps{});
    say(QStringLiteral("setup done"));
  }
  shell::flushLogsAndExit(0);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStringList arguments = app.arguments();
  arguments.removeFirst();
  QTimer::singleShot(0, [arguments] { run(arguments); });
  return app.exec();
}
