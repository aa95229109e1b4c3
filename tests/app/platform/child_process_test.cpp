#include "app/platform/child_process.h"

#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>

TEST(ChildProcessTest, QProcessChildGetsDefaultSignalState) {
  struct sigaction ign {}, oldPipe {};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, &oldPipe);
  sigset_t block, oldMask;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &block, &oldMask);

  QProcess p;
  qirvo::platform::prepareChildProcess(p);
  p.start("cat", {"/proc/self/status"});
  ASSERT_TRUE(p.waitForFinished(5000));
  const QString status = QString::fromUtf8(p.readAllStandardOutput());

  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  sigaction(SIGPIPE, &oldPipe, nullptr);

  EXPECT_TRUE(status.contains(QRegularExpression("SigIgn:\\s+0000000000000000")));
  EXPECT_TRUE(status.contains(QRegularExpression("SigBlk:\\s+0000000000000000")));
}
