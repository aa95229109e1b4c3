#include "app/shell/startup/single_instance.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/shell/logging/memory_log_output.h"
#include "app/state/async/fake_time.h"
#include "tests/app/state/persist/fake_secure_host.h"
#include "tests/support/async_probe.h"
#include "tests/support/second_instance_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/umask_guard.h"

namespace qirvo::shell {
namespace {

using test::logged;
using test::loggedCount;
using test::loggedLines;
using test::spinUntil;

InstanceEndpoint freeEndpoint() { return test::freeInstanceEndpoint(); }

// A sender on one connection that goes through the handshake with `secret`
// (the endpoint's own by default); false when the listener did not prove it.
bool handshake(QTcpSocket& client, const InstanceEndpoint& e, std::optional<QByteArray> secret = std::nullopt) {
  if (!secret) secret = loadInstanceSecret(instanceSecretPath(e), false);
  if (!secret) return false;
  const QByteArray nonce = instance_handshake::newNonce();
  client.write(instance_handshake::hello(nonce));
  if (!spinUntil([&] { return client.canReadLine() || client.state() != QAbstractSocket::ConnectedState; }))
    return false;
  if (!client.canReadLine()) return false;
  const auto listenerNonce = instance_handshake::checkAnswer(*secret, nonce, client.readLine().chopped(1));
  if (!listenerNonce) return false;
  client.write(instance_handshake::proof(*secret, *listenerNonce));
  return client.waitForBytesWritten(2000);
}

QString pid() { return QString::number(QCoreApplication::applicationPid()); }

std::string lock(const QString& message) { return ("[INFO] [LOCK] " + message).toStdString(); }

// A socket on the port held by another process: listening or only bound, of this
// user or (as root) of another.
class ForeignSocket {
 public:
  enum class Mode { Listen, BindOnly, ConnectAndSend };

  ForeignSocket(Mode mode, quint16 port, uid_t uid = ::getuid(), QByteArray payload = {}) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    child_ = ::fork();
    if (child_ == 0) {
      ::close(ready[0]);
      if (uid != ::getuid() && ::setuid(uid) != 0) ::_exit(3);
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (mode == Mode::ConnectAndSend) {
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(4);
        if (::write(fd, payload.constData(), size_t(payload.size())) < 0) ::_exit(5);
        ::close(fd);
      } else {
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(6);
        if (mode == Mode::Listen && ::listen(fd, 8) != 0) ::_exit(7);
      }
      if (::write(ready[1], "r", 1) != 1) ::_exit(8);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    ok_ = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
  }
  ~ForeignSocket() {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
  }
  bool ok() const { return ok_; }

 private:
  pid_t child_ = -1;
  bool ok_ = false;
};

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    viewerLogBuffer().clear();
    deepLinkSlot().clear();
  }
  void TearDown() override {
    deepLinkSlot().clear();
    while (deepLinkSlot().heldCount() > 0) deepLinkSlot().set([](const QString&) {});
    deepLinkSlot().clear();
  }
  static bool start(SingleInstanceServer& server) { return QCoro::waitFor(server.start()); }

  // Sends `parts` on one connection (pausing on the fake clock between them) and
  // closes it; returns once the server is done with the connection.
  void send(SingleInstanceServer& server, const std::vector<QByteArray>& parts, async::FakeTime* time = nullptr) {
    QTcpSocket client;
    client.connectToHost(server.endpoint().address, server.endpoint().port);
    ASSERT_TRUE(client.waitForConnected(2000));
    ASSERT_TRUE(spinUntil([&] { return server.openConnectionCount() == 1; })) << "accepted";
    ASSERT_TRUE(handshake(client, server.endpoint()));
    qsizetype sent = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i > 0 && time) time->advance(std::chrono::milliseconds(300));
      client.write(parts[i]);
      ASSERT_TRUE(client.waitForBytesWritten(2000) || parts[i].isEmpty());
      sent += parts[i].size();
      if (i + 1 < parts.size()) {
        ASSERT_TRUE(spinUntil([&] { return server.receivedBytes() == sent; }));
      }
    }
    client.disconnectFromHost();
    ASSERT_TRUE(spinUntil([&] { return server.openConnectionCount() == 0; }));
  }
};

TEST_F(SingleInstanceTest, TheKernelTableFormOfTheEndpoint) {
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
  EXPECT_EQ(procNetTcpEndpoint(QHostAddress::LocalHost, 39876), "0100007F:9BC4");
#else
  EXPECT_EQ(procNetTcpEndpoint(QHostAddress::LocalHost, 39876), "7F000001:9BC4");
#endif
  EXPECT_EQ(procNetTcpEndpoint(QHostAddress::AnyIPv4, 80), "00000000:0050");
  const QByteArray table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:9BC4 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 4242 1 0\n"
      "   1: 0100007F:D3A2 0100007F:9BC4 01 00000000:00000000 00:00000000 00000000     0        0 77 1 0\n"
      "   2: short line\n";
  const auto rows = parseTcpTable(table);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].local, "0100007F:9BC4");
  EXPECT_EQ(rows[0].state, "0A");
  EXPECT_EQ(rows[0].uid, 1000u);
  EXPECT_EQ(rows[0].inode, "4242");
  EXPECT_EQ(rows[1].remote, "0100007F:9BC4");
}

TEST_F(SingleInstanceTest, StartTwiceSkipsAndABoundPortFailsTheBind) {
  const InstanceEndpoint e = freeEndpoint();
  SingleInstanceServer first(e);
  EXPECT_TRUE(start(first));
  EXPECT_TRUE(first.isListening());
  EXPECT_TRUE(logged(lock("IPC 服务器启动在端口: " + QString::number(e.port) + " (PID: " + pid() + ")")));
  SingleInstanceServer second(e);
  EXPECT_TRUE(start(second));
  EXPECT_FALSE(second.isListening()) << "no second bind";
  EXPECT_TRUE(logged(lock("IPC 服务器已由当前进程 (" + pid() + ") 启动，跳过")));
  EXPECT_FALSE(QCoro::waitFor(isAnotherInstanceRunning(e)));
  EXPECT_TRUE(logged(lock("当前进程 (" + pid() + ") 拥有服务器（全局标志），跳过检测")));

  // A socket bound to the port but not listening: nothing answers, the bind fails.
  const InstanceEndpoint held = freeEndpoint();
  ForeignSocket blocker(ForeignSocket::Mode::BindOnly, held.port);
  ASSERT_TRUE(blocker.ok());
  viewerLogBuffer().clear();
  SingleInstanceServer third(held);
  EXPECT_FALSE(start(third));
  EXPECT_EQ(loggedCount(lock("端口 " + QString::number(held.port) + " 绑定失败: ")), 1u)
      << testing::PrintToString(loggedLines());
  EXPECT_FALSE(instanceOwnership(held).ownsServer);
}

TEST_F(SingleInstanceTest, AnotherProcessListeningMeansAnotherInstance) {
  const InstanceEndpoint e = freeEndpoint();
  ForeignSocket other(ForeignSocket::Mode::Listen, e.port);
  ASSERT_TRUE(other.ok());
  EXPECT_TRUE(QCoro::waitFor(isAnotherInstanceRunning(e)));
  SingleInstanceServer server(e);
  EXPECT_FALSE(start(server));
  EXPECT_TRUE(logged(lock("检测到已有实例运行（端口 " + QString::number(e.port) + " 可连接）")));

  // Our own client socket connected to the port shows the port too, but it is no listener.
  QTcpSocket client;
  client.connectToHost(e.address, e.port);
  ASSERT_TRUE(client.waitForConnected(2000));
  EXPECT_FALSE(QCoro::waitFor(ownsInstancePort(e)));
}

TEST_F(SingleInstanceTest, AListenerOfThisProcessIsFoundInTheTable) {
  QTcpServer listener;
  ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
  const InstanceEndpoint e{QHostAddress::LocalHost, listener.serverPort(), {}};
  EXPECT_TRUE(QCoro::waitFor(ownsInstancePort(e)));
  EXPECT_FALSE(QCoro::waitFor(isAnotherInstanceRunning(e)));
  EXPECT_TRUE(logged(lock("当前进程 (" + pid() + ") 拥有端口（/proc检测），跳过检测")));
  EXPECT_TRUE(instanceOwnership(e).ownedByThisProcess());
  EXPECT_FALSE(QCoro::waitFor(ownsInstancePort(freeEndpoint())));
}

TEST_F(SingleInstanceTest, EachMessageIsHandledWholeOnceThePeerCloses) {
  const QByteArray atCap = "qirvo://" + QByteArray(64 * 1024 - 8, 'a');
  struct Row {
    const char* name;
    QByteArray data;
    std::optional<QString> handed;  // what the handler gets, if anything
    const char* logLine;            // a line that must be logged, if any
  };
  const std::vector<Row> rows = {
      {"blanks", " \t\r\n  ", std::nullopt, nullptr},
      {"not a link", "https://x", QStringLiteral("https://x"), "收到 IPC 消息: https://x"},
      {"trimmed link", "  qirvo://open?tab=1\n", QStringLiteral("qirvo://open?tab=1"), "收到 IPC 消息: qirvo://open?tab=1"},
      {"at the cap", atCap, QString::fromLatin1(atCap), nullptr},
      {"one past the cap", atCap + "a", std::nullopt, "IPC 消息超过 65536 字节，已丢弃"},
      {"not UTF-8", "qirvo://\xff\xfe", std::nullopt, "IPC 消息不是有效的 UTF-8，已丢弃 (10 字节)"},
  };
  const InstanceEndpoint e = freeEndpoint();
  SingleInstanceServer server(e);
  ASSERT_TRUE(start(server));
  QStringList handed;
  server.setLinkHandler([&](const QStringList& texts) { handed << texts; });
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    viewerLogBuffer().clear();
    handed.clear();
    send(server, {row.data});
    EXPECT_EQ(handed, row.handed ? QStringList{*row.handed} : QStringList{});
    if (row.logLine) {
      EXPECT_TRUE(logged(lock(QString::fromUtf8(row.logLine)))) << testing::PrintToString(loggedLines());
    }
    if (!row.handed) {
      EXPECT_EQ(loggedCount("收到 IPC 消息"), 0u);
    }
    EXPECT_EQ(loggedCount("\xff"), 0u);
  }
}

TEST_F(SingleInstanceTest, ALoginTokenNeverReachesTheLog) {
  const InstanceEndpoint e = freeEndpoint();
  SingleInstanceServer server(e);
  ASSERT_TRUE(start(server));
  QStringList handed;
  server.setLinkHandler([&](const QStringList& texts) { handed << texts; });
  send(server, {"qirvo://login?token=S3CR3T-T0KEN&from=web"});
  EXPECT_EQ(handed, QStringList{"qirvo://login?token=S3CR3T-T0KEN&from=web"});
  EXPECT_EQ(loggedCount("收到 IPC 消息: "), 1u);
  EXPECT_EQ(loggedCount("S3CR3T"), 0u) << testing::PrintToString(loggedLines());
}

TEST_F(SingleInstanceTest, ASplitLinkIsJoinedAndAnIdleConnectionIsDropped) {
  auto time = std::make_shared<async::FakeTime>();
  const InstanceEndpoint e = freeEndpoint();
  SingleInstanceServer server(e, {}, time);
  ASSERT_TRUE(start(server));
  QStringList handed;
  server.setLinkHandler([&](const QStringList& texts) { handed << texts; });
  send(server, {"qirvo://login?a=", "1&b=2"}, time.get());
  EXPECT_EQ(handed, QStringList{"qirvo://login?a=1&b=2"});

  handed.clear();
  QTcpSocket client;
  client.connectToHost(e.address, e.port);
  ASSERT_TRUE(client.waitForConnected(2000));
  ASSERT_TRUE(handshake(client, e));
  client.write("qirvo://half");
  ASSERT_TRUE(client.waitForBytesWritten(2000));
  ASSERT_TRUE(spinUntil([&] { return server.receivedBytes() == 12; }));
  time->advance(std::chrono::milliseconds(4999));
  EXPECT_EQ(server.openConnectionCount(), 1u);
  time->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(server.openConnectionCount(), 0u);
  EXPECT_TRUE(logged(lock("IPC 连接空闲超时，已关闭")));
  client.write("-rest");
  client.disconnectFromHost();
  QCoreApplication::processEvents();
  EXPECT_TRUE(handed.isEmpty());
}

TEST_F(SingleInstanceTest, LinksWaitForTheDeepLinkSlotInOrder) {
  for (int i = 0; i < 10; ++i) handleForwardedLinks({QStringLiteral("qirvo://l%1").arg(i), QStringLiteral("x%1").arg(i)});
  EXPECT_EQ(deepLinkSlot().heldCount(), DeepLinkSlot::kHeldLinkLimit);
  QStringList got;
  deepLinkSlot().set([&](const QString& link) { got << link; });
  EXPECT_EQ(got, (QStringList{"qirvo://l0", "qirvo://l1", "qirvo://l2", "qirvo://l3", "qirvo://l4", "qirvo://l5",
                              "qirvo://l6", "qirvo://l7"}));
  handleForwardedLinks({"qirvo://now", "QIRVO://upper", " qirvo://blank"});
  EXPECT_EQ(got.back(), "qirvo://now");
  EXPECT_EQ(got.size(), 9);
  EXPECT_EQ(deepLinkSlot().heldCount(), 0u);
}

using DriverRun = qirvo::test::SecondInstanceRun;
DriverRun runDriver(const InstanceEndpoint& e, const QStringList& arguments) {
  return qirvo::test::runSecondInstance(e, arguments);
}

TEST_F(SingleInstanceTest, ASecondStartWithLinksForwardsOnlyTheFirst) {
  const InstanceEndpoint e = freeEndpoint();
  SingleInstanceServer server(e);
  ASSERT_TRUE(start(server));
  server.setLinkHandler(handleForwardedLinks);

  const DriverRun run = runDriver(e, {"-x", "qirvo://a?token=TK1", "qirvo://b"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(run.err.contains("[LOCK] 已将消息发送给运行中的实例")) << run.err.toStdString();
  EXPECT_FALSE(run.out.contains("continued"));
  ASSERT_TRUE(spinUntil([&] { return deepLinkSlot().heldCount() == 1; }));
  EXPECT_EQ(loggedCount("收到 IPC 消息: "), 1u);
  EXPECT_EQ(loggedCount("TK1"), 0u);
  QStringList got;
  deepLinkSlot().set([&](const QString& link) { got << link; });
  EXPECT_EQ(got, QStringList{"qirvo://a?token=TK1"});
}

TEST_F(SingleInstanceTest, ASecondStartWithoutALinkEndsAtTheWindowSetUp) {
  const InstanceEndpoint e = freeEndpoint();
  SingleInstanceServer server(e);
  ASSERT_TRUE(start(server));
  const DriverRun run = runDriver(e, {"--setup", "-x"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(run.err.contains("[LOCK] 检测到已有实例运行（端口 " + QString::number(e.port) + " 可连接）"))
      << run.err.toStdString();
  EXPECT_TRUE(run.out.contains("continued"));
  EXPECT_FALSE(run.out.contains("window:")) << run.out.toStdString();
  EXPECT_FALSE(run.out.contains("setup done"));
}

TEST_F(SingleInstanceTest, AloneTheStartGoesOnAndSetsTheWindowUp) {
  const InstanceEndpoint e = freeEndpoint();
  const DriverRun run = runDriver(e, {"--setup", "qirvo://a"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(run.out.contains("continued"));
  EXPECT_TRUE(run.out.contains("window: setSize(750x600)")) << run.out.toStdString();
  EXPECT_TRUE(run.out.contains("setup done"));
  EXPECT_FALSE(run.err.contains("已将消息发送给运行中的实例"));
}

TEST_F(SingleInstanceTest, OtherUsersAreNeitherSentToNorHeard) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const uid_t nobody = 65534;
  {
    const InstanceEndpoint e = freeEndpoint();
    ForeignSocket theirs(ForeignSocket::Mode::Listen, e.port, nobody);
    ASSERT_TRUE(theirs.ok());
    EXPECT_FALSE(QCoro::waitFor(forwardLinkToRunningInstance(QStringLiteral("qirvo://login?token=T"), e)));
    EXPECT_EQ(loggedCount("[LOCK] 发送消息失败: "), 1u) << testing::PrintToString(loggedLines());
    EXPECT_EQ(loggedCount("已将消息发送给运行中的实例"), 0u);
  }
  {
    const InstanceEndpoint e = freeEndpoint();
    SingleInstanceServer server(e);
    ASSERT_TRUE(start(server));
    QStringList handed;
    server.setLinkHandler([&](const QStringList& texts) { handed << texts; });
    ForeignSocket sender(ForeignSocket::Mode::ConnectAndSend, e.port, nobody, "qirvo://spoofed");
    ASSERT_TRUE(sender.ok());
    ASSERT_TRUE(spinUntil([&] { return loggedCount("拒绝来自其他用户的连接") == 1; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(handed.isEmpty());
  }
}

TEST_F(SingleInstanceTest, OnlyAnArgumentThatBeginsWithThePrefixIsALink) {
  const InstanceEndpoint e = freeEndpoint();
  ForeignSocket other(ForeignSocket::Mode::Listen, e.port);
  ASSERT_TRUE(other.ok());
  EXPECT_FALSE(QCoro::waitFor(handOffLinkToRunningInstance({"QIRVO://a", " qirvo://b", "-x", "https://c"}, e)));
  EXPECT_EQ(loggedCount("[LOCK] "), 0u) << "nothing probed, nothing sent";
}

TEST_F(SingleInstanceTest, ForwardingWithoutAListenerFails) {
  const InstanceEndpoint e = freeEndpoint();
  EXPECT_FALSE(QCoro::waitFor(forwardLinkToRunningInstance(QStringLiteral("qirvo://a"), e)));
  EXPECT_EQ(loggedCount("[LOCK] 发送消息失败: "), 1u);
  EXPECT_FALSE(QCoro::waitFor(handOffLinkToRunningInstance({"qirvo://a"}, e)));
}


// A sender that cannot prove the user's secret is dropped before its link is
// read; a connection that closes without a word is a probe and dropped quietly.
TEST_F(SingleInstanceTest, ASenderWithoutTheSecretIsRefused) {
  const InstanceEndpoint e = freeEndpoint();
  SingleInstanceServer server(e);
  ASSERT_TRUE(start(server));
  QStringList handed;
  server.setLinkHandler([&](const QStringList& texts) { handed << texts; });
  const QByteArray link = "qirvo://login?token=T0K";
  const QByteArray nonce = instance_handshake::newNonce();
  struct Row {
    const char* name;
    std::function<void(QTcpSocket&)> talk;
    bool refused;
  };
  const std::vector<Row> rows = {
      {"no secret: the bare link", [&](QTcpSocket& c) { c.write(link); }, true},
      {"no secret: a blank line, then the link", [&](QTcpSocket& c) { c.write("\n" + link); }, true},
      {"a hello that is cut short", [&](QTcpSocket& c) { c.write("QIRVO1 abc\n" + link); }, true},
      {"the wrong secret",
       [&](QTcpSocket& c) { EXPECT_FALSE(handshake(c, e, QByteArray(64, 'f'))); c.write(link); }, true},
      {"the hello, then the link without a proof",
       [&](QTcpSocket& c) {
         c.write(instance_handshake::hello(nonce));
         spinUntil([&] { return c.canReadLine(); });
         c.write(link + "\n");
       },
       true},
      {"the hello alone", [&](QTcpSocket& c) { c.write(instance_handshake::hello(nonce)); }, true},
      {"nothing at all (a probe)", [](QTcpSocket&) {}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    viewerLogBuffer().clear();
    QTcpSocket client;
    client.connectToHost(e.address, e.port);
    ASSERT_TRUE(client.waitForConnected(2000));
    ASSERT_TRUE(spinUntil([&] { return server.openConnectionCount() == 1; }));
    row.talk(client);
    client.waitForBytesWritten(2000);
    client.disconnectFromHost();
    ASSERT_TRUE(spinUntil([&] { return server.openConnectionCount() == 0; }));
    EXPECT_TRUE(handed.isEmpty()) << handed.join(' ').toStdString();
    EXPECT_EQ(loggedCount("[INFO] [LOCK] 拒绝来自其他用户的连接"), row.refused ? 1u : 0u)
        << testing::PrintToString(loggedLines());
    EXPECT_EQ(loggedCount("收到 IPC 消息"), 0u);
  }
  // The right secret still gets through afterwards.
  send(server, {link});
  EXPECT_EQ(handed, QStringList{QString::fromUtf8(link)});
}

// A listener that does not prove the secret gets neither the link nor the secret.
TEST_F(SingleInstanceTest, AListenerWithoutTheSecretGetsNoLink) {
  const InstanceEndpoint e = freeEndpoint();
  ASSERT_TRUE(loadInstanceSecret(instanceSecretPath(e), true));
  struct Row {
    const char* name;
    QByteArray answer;  // what the listener says to the hello; empty: nothing
  };
  const std::vector<Row> rows = {
      {"a listener that answers nothing", {}},
      {"a listener with the wrong secret", QByteArray(64, '0') + ' ' + QByteArray(32, '1') + '\n'},
      {"a listener that sends garbage", "hello there\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    viewerLogBuffer().clear();
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, 0));
    const InstanceEndpoint at{e.address, squatter.serverPort(), e.secretFile};
    QByteArray heard;
    std::unique_ptr<QTcpSocket> peer;
    QObject::connect(&squatter, &QTcpServer::newConnection, [&] {
      peer.reset(squatter.nextPendingConnection());
      QObject::connect(peer.get(), &QTcpSocket::readyRead, [&] {
        const bool first = heard.isEmpty();
        heard += peer->readAll();
        if (first && !row.answer.isEmpty()) peer->write(row.answer);
      });
    });
    EXPECT_FALSE(QCoro::waitFor(forwardLinkToRunningInstance(QStringLiteral("qirvo://login?token=T0K"), at)));
    QCoreApplication::processEvents();
    EXPECT_TRUE(heard.startsWith("QIRVO1 ")) << heard.toStdString();
    EXPECT_FALSE(heard.contains("T0K")) << heard.toStdString();
    EXPECT_FALSE(heard.contains(*loadInstanceSecret(e.secretFile, false)));
    EXPECT_EQ(loggedCount("[LOCK] 发送消息失败: "), 1u) << testing::PrintToString(loggedLines());
    EXPECT_EQ(loggedCount("已将消息发送给运行中的实例"), 0u);
  }
}

// The secret lives in a plain file only this user can read or write: a file
// others can reach keeps the server from starting and the sender from using it.
TEST_F(SingleInstanceTest, ASecretFileOthersCanReachIsNotUsed) {
  struct Row {
    const char* name;
    mode_t mode;
    bool usable;
  };
  const std::vector<Row> rows = {
      {"owner only", 0600, true},    {"owner read only", 0400, true}, {"group readable", 0640, false},
      {"world readable", 0604, false}, {"group writable", 0620, false}, {"world writable", 0602, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    viewerLogBuffer().clear();
    const InstanceEndpoint e = freeEndpoint();
    ASSERT_TRUE(loadInstanceSecret(e.secretFile, true));
    ASSERT_EQ(::chmod(e.secretFile.toLocal8Bit().constData(), row.mode), 0);
    SingleInstanceServer server(e);
    EXPECT_EQ(start(server), row.usable);
    EXPECT_EQ(server.isListening(), row.usable);
    EXPECT_EQ(loggedCount("[WARNING] [LOCK] 实例密钥文件 "), row.usable ? 0u : 1u)
        << testing::PrintToString(loggedLines());
    EXPECT_EQ(loggedCount("[WARNING] [LOCK] IPC 服务器未启动"), row.usable ? 0u : 1u);
    EXPECT_EQ(loadInstanceSecret(e.secretFile, false).has_value(), row.usable);
    ::chmod(e.secretFile.toLocal8Bit().constData(), 0600);
  }
  // A link to itself: neither end follows a link or uses a damaged file.
  const InstanceEndpoint e = freeEndpoint();
  ASSERT_TRUE(loadInstanceSecret(e.secretFile, true));
  const QString link = e.secretFile + ".link";
  ASSERT_EQ(::symlink(e.secretFile.toLocal8Bit().constData(), link.toLocal8Bit().constData()), 0);
  EXPECT_FALSE(loadInstanceSecret(link, true));
  test::writeFile(e.secretFile.toStdString() + ".short", "abc");
  ::chmod((e.secretFile + ".short").toLocal8Bit().constData(), 0600);
  EXPECT_FALSE(loadInstanceSecret(e.secretFile + ".short", false)) << "a sender never rewrites it";
  const auto rewritten = loadInstanceSecret(e.secretFile + ".short", true);
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(rewritten->size(), 64);
}

TEST_F(SingleInstanceTest, ANewSecretIsPrivateWhateverTheUmaskAndStays) {
  test::TempDir dir("secret");
  const QString path = QString::fromStdString((dir / "support" / ".instance_secret").string());
  std::optional<QByteArray> first;
  {
    test::UmaskGuard open(0);
    first = loadInstanceSecret(path, true);
  }
  ASSERT_TRUE(first);
  struct stat st {};
  ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(loadInstanceSecret(path, true), first) << "kept, not drawn again";
  const InstanceEndpoint other = freeEndpoint();
  EXPECT_NE(loadInstanceSecret(other.secretFile, true), first) << "drawn at random";
}

}  // namespace
}  // namespace qirvo::shell
