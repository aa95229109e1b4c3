#pragma once
// The app's second start as its own process (second_instance_driver), handing
// its arguments to the first instance at the endpoint. The first instance
// serves on this thread's loop while the driver runs.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTcpServer>
#include <gtest/gtest.h>

#include <chrono>

#include "app/shell/startup/single_instance.h"
#include "tests/support/async_probe.h"
#include "tests/support/temp_dir.h"

namespace qirvo::test {

// A free loopback port and an instance secret file of its own, under the test's
// temporary directory (the driver finds it as its application-support directory).
inline shell::InstanceEndpoint freeInstanceEndpoint() {
  static TempDir secrets("instance");
  QTcpServer probe;
  EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
  const quint16 port = probe.serverPort();
  const QString dir = QString::fromStdString((secrets / std::to_string(port)).string());
  QDir().mkpath(dir);
  return {QHostAddress::LocalHost, port, QDir(dir).filePath(QString::fromLatin1(shell::kInstanceSecretFileName))};
}

struct SecondInstanceRun {
  int exitCode = -1;  // -1 when the driver did not exit normally
  QString out;
  QString err;
};

inline SecondInstanceRun runSecondInstance(const shell::InstanceEndpoint& e, const QStringList& arguments) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QIRVO_INSTANCE_ADDRESS"), QStringLiteral("127.0.0.1:%1").arg(e.port));
  env.insert(QStringLiteral("QIRVO_APP_SUPPORT_DIR"), QFileInfo(e.secretFile).absolutePath());
  p.setProcessEnvironment(env);
  p.start(QString::fromLocal8Bit(qgetenv("QIRVO_BIN_DIR")) + QStringLiteral("/second_instance_driver"), arguments);
  EXPECT_TRUE(p.waitForStarted(5000));
  EXPECT_TRUE(spinUntil([&] { return p.state() == QProcess::NotRunning; }, std::chrono::seconds(20)));
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
          QString::fromUtf8(p.readAllStandardError())};
}

}  // namespace qirvo::test
