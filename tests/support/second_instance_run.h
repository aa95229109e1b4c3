#pragma once
// The app's second start as its own process (second_instance_driver), handing
// its arguments to the first instance at the endpoint. The first instance
// serves on this thread's loop while the driver runs.
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <gtest/gtest.h>

#include <chrono>

#include "app/shell/startup/single_instance.h"
#include "tests/support/async_probe.h"

namespace qirvo::test {

struct SecondInstanceRun {
  int exitCode = -1;  // -1 when the driver did not exit normally
  QString out;
  QString err;
};

inline SecondInstanceRun runSecondInstance(const shell::InstanceEndpoint& e, const QStringList& arguments) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QIRVO_INSTANCE_ADDRESS"), QStringLiteral("127.0.0.1:%1").arg(e.port));
  p.setProcessEnvironment(env);
  p.start(QString::fromLocal8Bit(qgetenv("QIRVO_BIN_DIR")) + QStringLiteral("/second_instance_driver"), arguments);
  EXPECT_TRUE(p.waitForStarted(5000));
  EXPECT_TRUE(spinUntil([&] { return p.state() == QProcess::NotRunning; }, std::chrono::seconds(20)));
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
          QString::fromUtf8(p.readAllStandardError())};
}

}  // namespace qirvo::test
