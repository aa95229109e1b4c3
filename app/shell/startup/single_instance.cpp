#include "app/shell/startup/single_instance.h"

#include <QCoroAbstractSocket>
#include <QCoroIODevice>
#include <QCoroSignal>
#include <QCoroTcpServer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>

#include "app/shell/settings/shared_settings.h"
#include "app/shell/settings/test_seams.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/sensitive/sensitive_value.h"

namespace qirvo::shell {

namespace {

const QString kTag = QStringLiteral("LOCK");
constexpr const char* kListenState = "0A";
constexpr std::chrono::milliseconds kProbeLimit{500};
constexpr std::chrono::milliseconds kForwardConnectLimit{2000};
constexpr const char* kRefusalLine = "拒绝来自其他用户的连接";
// The handshake's line lengths: "QIRVO1 " and a nonce; a MAC; a MAC, a blank and a nonce.
constexpr qsizetype kHelloLineBytes = 7 + 2 * instance_handshake::kNonceBytes;
constexpr qsizetype kProofLineBytes = 64;
constexpr qsizetype kAnswerLineBytes = 64 + 1 + 2 * instance_handshake::kNonceBytes;

void lockLog(const QString& message) { appLogger().tagInfo(kTag, message); }

QString pidText() { return QString::number(QCoreApplication::applicationPid()); }

// "<address>:<port>" from the environment, else the default.
InstanceEndpoint parseEndpoint(const QString& text) {
  InstanceEndpoint e;
  const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
  if (colon <= 0) return e;
  QHostAddress address;
  bool ok = false;
  const uint port = text.mid(colon + 1).toUInt(&ok);
  if (!ok || port == 0 || port > 65535 || !address.setAddress(text.left(colon)) ||
      address.protocol() != QAbstractSocket::IPv4Protocol)
    return e;
  e.address = address;
  e.port = quint16(port);
  return e;
}

QString portText(const InstanceEndpoint& e) { return QString::number(e.port); }

// The listening rows of the table that a connection to `endpoint` reaches: one
// bound to the address itself, else one bound to every address.
std::vector<TcpTableRow> listenersOf(const std::vector<TcpTableRow>& table, const InstanceEndpoint& endpoint) {
  const QString exact = procNetTcpEndpoint(endpoint.address, endpoint.port);
  const QString any = procNetTcpEndpoint(QHostAddress::AnyIPv4, endpoint.port);
  std::vector<TcpTableRow> exactRows, anyRows;
  for (const TcpTableRow& row : table) {
    if (row.state != QLatin1String(kListenState)) continue;
    if (row.local == exact) exactRows.push_back(row);
    if (row.local == any) anyRows.push_back(row);
  }
  return exactRows.empty() ? anyRows : exactRows;
}

bool processHoldsSocket(const QString& inode) {
  const QString fdDir = QStringLiteral("/proc/") + pidText() + QStringLiteral("/fd");
  if (!QFileInfo(fdDir).isDir()) return false;
  const QString needle = QStringLiteral("socket:[") + inode + QLatin1Char(']');
  const QStringList entries = QDir(fdDir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
  for (const QString& entry : entries) {
    char target[256];
    const QByteArray path = QFile::encodeName(fdDir + QLatin1Char('/') + entry);
    const ssize_t n = ::readlink(path.constData(), target, sizeof target - 1);
    if (n < 0) continue;  // closed meanwhile, or unreadable
    target[n] = '\0';
    if (QString::fromUtf8(target).contains(needle)) return true;
  }
  return false;
}

}  // namespace

InstanceEndpoint instanceEndpoint() {
  const std::optional<QString> seam = platform::testSeam("QIRVO_INSTANCE_ADDRESS");
  return seam ? parseEndpoint(*seam) : InstanceEndpoint{};
}

QString instanceSecretPath(const InstanceEndpoint& endpoint) {
  if (!endpoint.secretFile.isEmpty()) return endpoint.secretFile;
  const QString support = platform::applicationSupportDirectory();
  if (support.isEmpty()) return {};
  return QDir(support).filePath(QString::fromLatin1(kInstanceSecretFileName));
}

namespace {

constexpr qsizetype kSecretHexDigits = 64;

bool isLowerHex(const QByteArray& text) {
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

void secretWarn(const QString& message) { appLogger().tagWarn(kTag, message); }

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

QByteArray randomHex(qsizetype bytes) {
  QByteArray raw(bytes, Qt::Uninitialized);
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), int(raw.size())) != 1)
    throw std::runtime_error("no random bytes");
  return raw.toHex();
}

// Writes a new secret to `path` (which must not exist) with mode 0600 whatever
// the umask; none when the file exists or cannot be written.
std::optional<QByteArray> writeNewSecret(const QByteArray& path) {
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  const QByteArray secret = randomHex(kSecretHexDigits / 2);
  const bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, secret.constData(), size_t(secret.size())) == secret.size() &&
                  ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) {
    ::unlink(path.constData());
    return std::nullopt;
  }
  return secret;
}

}  // namespace

std::optional<QByteArray> loadInstanceSecret(const QString& path, bool create) {
  if (path.isEmpty()) {
    secretWarn(QStringLiteral("实例密钥不可用: 没有应用支持目录"));
    return std::nullopt;
  }
  const QByteArray native = QFile::encodeName(path);
  try {
    // Two rounds: another instance may create the file between our read and our create.
    for (int round = 0; round < 2; ++round) {
      const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
      if (fd < 0) {
        if (errno != ENOENT || !create) {
          secretWarn(QStringLiteral("实例密钥文件 ") + path + QStringLiteral(" 无法读取: ") + errnoText());
          return std::nullopt;
        }
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (auto secret = writeNewSecret(native)) return secret;
        if (errno == EEXIST) continue;
        secretWarn(QStringLiteral("实例密钥文件 ") + path + QStringLiteral(" 无法创建: ") + errnoText());
        return std::nullopt;
      }
      struct stat st {};
      const bool statted = ::fstat(fd, &st) == 0;
      if (!statted || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        ::close(fd);
        secretWarn(QStringLiteral("实例密钥文件 ") + path + QStringLiteral(" 不是仅当前用户可读写的文件 (mode ") +
                   QString::number(st.st_mode & 07777, 8) + QStringLiteral(")，不使用"));
        return std::nullopt;
      }
      char buffer[2 * kSecretHexDigits];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      ::close(fd);
      const QByteArray secret = QByteArray(buffer, n > 0 ? qsizetype(n) : 0).trimmed();
      if (secret.size() == kSecretHexDigits && isLowerHex(secret)) return secret;
      if (!create) {
        secretWarn(QStringLiteral("实例密钥文件 ") + path + QStringLiteral(" 内容无效"));
        return std::nullopt;
      }
      // A damaged file of ours (cut short by a crash, say): replaced whole.
      const QByteArray fresh = native + ".new-" + QByteArray::number(QCoreApplication::applicationPid());
      ::unlink(fresh.constData());
      const std::optional<QByteArray> replaced = writeNewSecret(fresh);
      if (!replaced || ::rename(fresh.constData(), native.constData()) != 0) {
        ::unlink(fresh.constData());
        secretWarn(QStringLiteral("实例密钥文件 ") + path + QStringLiteral(" 无法重写: ") + errnoText());
        return std::nullopt;
      }
      return replaced;
    }
  } catch (const std::exception& e) {
    secretWarn(QStringLiteral("实例密钥不可用: ") + QString::fromUtf8(e.what()));
    return std::nullopt;
  }
  secretWarn(QStringLiteral("实例密钥文件 ") + path + QStringLiteral(" 无法读取"));
  return std::nullopt;
}

namespace instance_handshake {

namespace {

const QByteArray kHelloPrefix = QByteArrayLiteral("QIRVO1 ");

QByteArray mac(const QByteArray& secret, const char* role, const QByteArray& nonce) {
  const QByteArray message = QByteArray(role) + nonce;
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), secret.constData(), int(secret.size()), reinterpret_cast<const unsigned char*>(message.constData()),
            size_t(message.size()), out, &length))
    throw std::runtime_error("HMAC failed");
  return QByteArray(reinterpret_cast<const char*>(out), int(length)).toHex();
}

bool sameText(const QByteArray& a, const QByteArray& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

// The nonce written as hexadecimal digits; none when it is not one.
std::optional<QByteArray> nonceFrom(const QByteArray& hex) {
  if (hex.size() != 2 * kNonceBytes || !isLowerHex(hex)) return std::nullopt;
  return QByteArray::fromHex(hex);
}

}  // namespace

QByteArray newNonce() { return QByteArray::fromHex(randomHex(kNonceBytes)); }

QByteArray hello(const QByteArray& senderNonce) { return kHelloPrefix + senderNonce.toHex() + '\n'; }

std::optional<QByteArray> answer(const QByteArray& secret, const QByteArray& helloLine, QByteArray& listenerNonce) {
  if (!helloLine.startsWith(kHelloPrefix)) return std::nullopt;
  const std::optional<QByteArray> nonce = nonceFrom(helloLine.mid(kHelloPrefix.size()));
  if (!nonce) return std::nullopt;
  listenerNonce = newNonce();
  return mac(secret, "listener", *nonce) + ' ' + listenerNonce.toHex();
}

std::optional<QByteArray> checkAnswer(const QByteArray& secret, const QByteArray& senderNonce,
                                      const QByteArray& answerLine) {
  const QByteArray expected = mac(secret, "listener", senderNonce);
  if (answerLine.size() != expected.size() + 1 + 2 * kNonceBytes || answerLine.at(expected.size()) != ' ')
    return std::nullopt;
  if (!sameText(answerLine.left(expected.size()), expected)) return std::nullopt;
  return nonceFrom(answerLine.mid(expected.size() + 1));
}

QByteArray proof(const QByteArray& secret, const QByteArray& listenerNonce) {
  return mac(secret, "sender", listenerNonce) + '\n';
}

bool checkProof(const QByteArray& secret, const QByteArray& listenerNonce, const QByteArray& proofLine) {
  return sameText(proofLine, mac(secret, "sender", listenerNonce));
}

}  // namespace instance_handshake

QString procNetTcpEndpoint(const QHostAddress& address, quint16 port) {
  // The kernel prints the address's network-order bytes read as one native word.
  const quint32 networkOrder = qToBigEndian(address.toIPv4Address());
  quint32 word = 0;
  std::memcpy(&word, &networkOrder, sizeof word);
  return QStringLiteral("%1:%2")
      .arg(word, 8, 16, QLatin1Char('0'))
      .arg(port, 4, 16, QLatin1Char('0'))
      .toUpper();
}

std::vector<TcpTableRow> parseTcpTable(const QByteArray& text) {
  std::vector<TcpTableRow> rows;
  for (const QByteArray& line : text.split('\n')) {
    const QList<QByteArray> f = line.simplified().split(' ');
    // sl local remote st tx:rx tr:when retrnsmt uid timeout inode ...
    if (f.size() < 10 || !f[0].endsWith(':')) continue;
    bool ok = false;
    const uint uid = f[7].toUInt(&ok);
    if (!ok) continue;
    rows.push_back({QString::fromLatin1(f[1]).toUpper(), QString::fromLatin1(f[2]).toUpper(),
                    QString::fromLatin1(f[3]).toUpper(), std::uint32_t(uid), QString::fromLatin1(f[9])});
  }
  return rows;
}

std::vector<TcpTableRow> readTcpTable() {
  QFile file(QStringLiteral("/proc/net/tcp"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return parseTcpTable(file.readAll());
}

bool InstanceOwnership::ownedByThisProcess() const { return ownsServer && ownerPid == QCoreApplication::applicationPid(); }

void InstanceOwnership::claim() {
  ownsServer = true;
  ownerPid = QCoreApplication::applicationPid();
}

InstanceOwnership& instanceOwnership(const InstanceEndpoint& endpoint) {
  static std::map<std::pair<quint32, quint16>, InstanceOwnership> owners;
  return owners[{endpoint.address.toIPv4Address(), endpoint.port}];
}

QCoro::Task<bool> ownsInstancePort(InstanceEndpoint endpoint) {
  try {
    if (!QFileInfo::exists(QStringLiteral("/proc/net/tcp"))) co_return false;
    // Only a listening socket on exactly this endpoint counts: a client socket of
    // ours connected to the port shows the port in its remote field, and an
    // accepted one in its local field, but neither is in the LISTEN state.
    const QString pattern = procNetTcpEndpoint(endpoint.address, endpoint.port);
    for (const TcpTableRow& row : readTcpTable()) {
      if (row.local != pattern || row.state != QLatin1String(kListenState)) continue;
      if (processHoldsSocket(row.inode)) co_return true;
    }
    co_return false;
  } catch (const std::exception& e) {
    lockLog(QStringLiteral("检查端口所有权失败: ") + QString::fromUtf8(e.what()));
    co_return false;
  }
}

namespace {

// Connects within the limit. QCoro's own connect waits for the connected
// signal alone, so a refused connection (nobody listening: every start but a
// second one) held the start for the whole limit; this one ends with the
// socket's first failure.
QCoro::Task<bool> connectWithin(QTcpSocket& socket, const InstanceEndpoint& endpoint, std::chrono::milliseconds limit) {
  const QDeadlineTimer deadline(limit);
  socket.connectToHost(endpoint.address, endpoint.port);
  while (socket.state() != QAbstractSocket::ConnectedState) {
    if (socket.state() == QAbstractSocket::UnconnectedState) co_return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.remainingTimeAsDuration());
    if (left.count() <= 0) co_return false;
    if (!co_await qCoro(&socket, &QAbstractSocket::stateChanged, left)) co_return false;
  }
  co_return true;
}

}  // namespace

QCoro::Task<bool> isAnotherInstanceRunning(InstanceEndpoint endpoint) {
  InstanceOwnership& owner = instanceOwnership(endpoint);
  if (owner.ownedByThisProcess()) {
    lockLog(QStringLiteral("当前进程 (") + pidText() + QStringLiteral(") 拥有服务器（全局标志），跳过检测"));
    co_return false;
  }
  if (co_await ownsInstancePort(endpoint)) {
    lockLog(QStringLiteral("当前进程 (") + pidText() + QStringLiteral(") 拥有端口（/proc检测），跳过检测"));
    instanceOwnership(endpoint).claim();
    co_return false;
  }
  QTcpSocket socket;
  auto connecting = connectWithin(socket, endpoint, kProbeLimit);
  const bool connected = co_await std::move(connecting);
  socket.abort();
  co_return connected;
}

namespace {

QCoro::Task<bool> writeAll(QTcpSocket& socket, QByteArray data) {
  qint64 written = 0;
  while (written < data.size()) {
    const qint64 n = socket.write(data.constData() + written, data.size() - written);
    if (n < 0) co_return false;
    written += n;
  }
  while (socket.bytesToWrite() > 0) {
    if (!co_await qCoro(socket).waitForBytesWritten(kForwardConnectLimit)) co_return false;
  }
  co_return true;
}

// One line from the peer, without its "\n"; none on an error, a time-out or a
// line longer than `maxBytes`.
QCoro::Task<std::optional<QByteArray>> readLine(QTcpSocket& socket, qsizetype maxBytes) {
  while (!socket.canReadLine()) {
    if (socket.bytesAvailable() > maxBytes) co_return std::nullopt;
    if (!co_await qCoro(socket).waitForReadyRead(kForwardConnectLimit)) co_return std::nullopt;
  }
  QByteArray line = socket.readLine(maxBytes + 2);
  if (!line.endsWith('\n')) co_return std::nullopt;
  line.chop(1);
  co_return line;
}

}  // namespace

QCoro::Task<bool> forwardLinkToRunningInstance(QString link, InstanceEndpoint endpoint) {
  auto fail = [](const QString& reason) {
    lockLog(QStringLiteral("发送消息失败: ") + reason);
    return false;
  };
  // The link may carry a login token: it goes only to a listener of this user.
  if (QFileInfo::exists(QStringLiteral("/proc/net/tcp"))) {
    const auto listeners = listenersOf(readTcpTable(), endpoint);
    if (listeners.empty()) co_return fail(QStringLiteral("no listener on port ") + portText(endpoint));
    for (const TcpTableRow& row : listeners) {
      if (row.uid != ::getuid()) co_return fail(QStringLiteral("the listener on port ") + portText(endpoint) +
                                                 QStringLiteral(" belongs to another user"));
    }
  }
  const std::optional<QByteArray> secret = loadInstanceSecret(instanceSecretPath(endpoint), false);
  if (!secret) co_return fail(QStringLiteral("no usable instance secret"));
  QTcpSocket socket;
  if (!co_await qCoro(socket).connectToHost(endpoint.address, endpoint.port, QIODevice::ReadWrite, kForwardConnectLimit))
    co_return fail(socket.errorString());
  const QByteArray nonce = instance_handshake::newNonce();
  if (!co_await writeAll(socket, instance_handshake::hello(nonce))) co_return fail(socket.errorString());
  const std::optional<QByteArray> answer = co_await readLine(socket, kAnswerLineBytes);
  const std::optional<QByteArray> listenerNonce =
      answer ? instance_handshake::checkAnswer(*secret, nonce, *answer) : std::nullopt;
  if (!listenerNonce) {
    socket.abort();
    co_return fail(QStringLiteral("the listener on port ") + portText(endpoint) +
                   QStringLiteral(" did not prove this user's instance secret"));
  }
  if (!co_await writeAll(socket, instance_handshake::proof(*secret, *listenerNonce) + link.toUtf8()))
    co_return fail(socket.errorString());
  socket.disconnectFromHost();
  if (socket.state() != QAbstractSocket::UnconnectedState &&
      !co_await qCoro(socket).waitForDisconnected(kForwardConnectLimit))
    co_return fail(socket.errorString());
  lockLog(QStringLiteral("已将消息发送给运行中的实例"));
  co_return true;
}

QCoro::Task<bool> handOffLinkToRunningInstance(QStringList arguments, InstanceEndpoint endpoint) {
  for (const QString& argument : arguments) {
    if (!argument.startsWith(QLatin1String(kLinkPrefix))) continue;
    if (!co_await isAnotherInstanceRunning(endpoint)) co_return false;
    co_await forwardLinkToRunningInstance(argument, endpoint);
    co_return true;
  }
  co_return false;
}

void DeepLinkSlot::set(Handler handler) {
  handler_ = std::move(handler);
  if (!handler_) return;
  const std::vector<QString> held = std::exchange(held_, {});
  for (const QString& link : held) {
    if (!handler_) {
      held_.push_back(link);
      continue;
    }
    handler_(link);
  }
}

void DeepLinkSlot::deliver(const QString& link) {
  if (handler_) return handler_(link);
  if (held_.size() < kHeldLinkLimit) held_.push_back(link);
}

DeepLinkSlot& deepLinkSlot() {
  static DeepLinkSlot slot;
  return slot;
}

void handleForwardedLinks(const QStringList& texts) {
  for (const QString& text : texts) {
    if (text.startsWith(QLatin1String(kLinkPrefix))) deepLinkSlot().deliver(text);
  }
}

struct SingleInstanceServer::State : std::enable_shared_from_this<SingleInstanceServer::State> {
  struct Connection {
    // What the peer has to send next: its hello, its proof, then the link.
    enum class Stage { hello, proof, link };
    Stage stage = Stage::hello;
    QByteArray data;  // received and not yet taken by a stage
    QByteArray listenerNonce;
    std::unique_ptr<async::Timer> idle;
    bool finished = false;
  };

  InstanceEndpoint endpoint;
  SingleInstanceServerLimits limits;
  std::shared_ptr<async::TimerFactory> timers;
  LinkHandler handler;
  QByteArray secret;
  std::unique_ptr<QTcpServer> listener;
  std::map<QTcpSocket*, Connection> connections;

  void accept();
  bool peerIsOurUser(QTcpSocket* socket) const;
  void armIdle(QTcpSocket* socket);
  // Moves the connection through the handshake as far as its data goes; false
  // when the peer failed it.
  bool advance(QTcpSocket* socket, Connection& connection);
  void refuse(QTcpSocket* socket);
  void onData(QTcpSocket* socket);
  void finish(QTcpSocket* socket, bool handOn);
  void drop(QTcpSocket* socket);
};

bool SingleInstanceServer::State::peerIsOurUser(QTcpSocket* socket) const {
  if (!QFileInfo::exists(QStringLiteral("/proc/net/tcp"))) return true;  // no table to ask (macOS)
  // The peer's socket is the row whose local end is the peer and whose remote
  // end is us; its uid is the connecting user.
  const QString peer = procNetTcpEndpoint(socket->peerAddress(), socket->peerPort());
  const QString us = procNetTcpEndpoint(socket->localAddress(), socket->localPort());
  for (const TcpTableRow& row : readTcpTable()) {
    if (row.local == peer && row.remote == us) return row.uid == ::getuid();
  }
  return false;
}

void SingleInstanceServer::State::accept() {
  while (QTcpSocket* socket = listener->nextPendingConnection()) {
    if (!peerIsOurUser(socket)) {
      lockLog(QString::fromUtf8(kRefusalLine));
      socket->abort();
      socket->deleteLater();
      continue;
    }
    connections[socket];
    std::weak_ptr<State> weak = weak_from_this();
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [weak, socket] {
      if (auto self = weak.lock()) self->onData(socket);
    });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [weak, socket] {
      if (auto self = weak.lock()) self->finish(socket, true);
    });
    armIdle(socket);
    if (socket->bytesAvailable() > 0) onData(socket);
    if (connections.count(socket) && socket->state() != QAbstractSocket::ConnectedState) finish(socket, true);
  }
}

void SingleInstanceServer::State::armIdle(QTcpSocket* socket) {
  std::weak_ptr<State> weak = weak_from_this();
  connections[socket].idle = timers->singleShot(limits.idleLimit, [weak, socket] {
    auto self = weak.lock();
    if (!self) return;
    lockLog(QStringLiteral("IPC 连接空闲超时，已关闭"));
    self->finish(socket, false);
  });
}

bool SingleInstanceServer::State::advance(QTcpSocket* socket, Connection& c) {
  using Stage = Connection::Stage;
  while (c.stage != Stage::link) {
    const qsizetype end = c.data.indexOf('\n');
    const qsizetype limit = c.stage == Stage::hello ? kHelloLineBytes : kProofLineBytes;
    if (end < 0) return c.data.size() <= limit;
    if (end > limit) return false;
    const QByteArray line = c.data.left(end);
    c.data.remove(0, end + 1);
    if (c.stage == Stage::hello) {
      const std::optional<QByteArray> answer = instance_handshake::answer(secret, line, c.listenerNonce);
      if (!answer) return false;
      socket->write(*answer + '\n');
      c.stage = Stage::proof;
    } else {
      if (!instance_handshake::checkProof(secret, c.listenerNonce, line)) return false;
      c.stage = Stage::link;
    }
  }
  return true;
}

void SingleInstanceServer::State::refuse(QTcpSocket* socket) {
  lockLog(QString::fromUtf8(kRefusalLine));
  drop(socket);
}

void SingleInstanceServer::State::onData(QTcpSocket* socket) {
  auto it = connections.find(socket);
  if (it == connections.end() || it->second.finished) return;
  it->second.data += socket->readAll();
  if (!advance(socket, it->second)) return refuse(socket);
  if (it->second.stage == Connection::Stage::link && it->second.data.size() > limits.maxMessageBytes) {
    lockLog(QStringLiteral("IPC 消息超过 ") + QString::number(limits.maxMessageBytes) + QStringLiteral(" 字节，已丢弃"));
    finish(socket, false);
    return;
  }
  armIdle(socket);
}

void SingleInstanceServer::State::drop(QTcpSocket* socket) {
  auto it = connections.find(socket);
  if (it == connections.end() || it->second.finished) return;
  it->second.finished = true;
  if (it->second.idle) it->second.idle->cancel();
  connections.erase(it);
  socket->disconnect();
  socket->abort();
  socket->deleteLater();
}

void SingleInstanceServer::State::finish(QTcpSocket* socket, bool handOn) {
  auto it = connections.find(socket);
  if (it == connections.end() || it->second.finished) return;
  if (handOn) {
    it->second.data += socket->readAll();
    if (!advance(socket, it->second)) return refuse(socket);
    if (it->second.stage != Connection::Stage::link) {
      // A connection that closes before it sent anything is a probe; one that
      // stopped inside the handshake never proved the secret.
      const bool probe = it->second.stage == Connection::Stage::hello && it->second.data.isEmpty();
      if (probe) return drop(socket);
      return refuse(socket);
    }
  }
  const QByteArray data = std::move(it->second.data);
  drop(socket);
  if (!handOn || data.size() > limits.maxMessageBytes) return;

  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString decoded = decoder.decode(data);
  if (decoder.hasError()) {
    lockLog(QStringLiteral("IPC 消息不是有效的 UTF-8，已丢弃 (") + QString::number(data.size()) +
            QStringLiteral(" 字节)"));
    return;
  }
  const QString text = decoded.trimmed();
  if (text.isEmpty()) return;
  lockLog(QStringLiteral("收到 IPC 消息: ") + SensitiveValue(text).toString());
  if (handler) {
    const LinkHandler h = handler;  // the handler may replace itself
    h(QStringList{text});
  }
}

SingleInstanceServer::SingleInstanceServer(InstanceEndpoint endpoint, SingleInstanceServerLimits limits,
                                           std::shared_ptr<async::TimerFactory> timers)
    : state_(std::make_shared<State>()) {
  state_->endpoint = std::move(endpoint);
  state_->limits = limits;
  state_->timers = timers ? std::move(timers) : std::make_shared<async::SystemTimerFactory>();
}

SingleInstanceServer::~SingleInstanceServer() {
  for (auto& [socket, connection] : state_->connections) {
    socket->disconnect();
    socket->abort();
    socket->deleteLater();
  }
  state_->connections.clear();
}

void SingleInstanceServer::setLinkHandler(LinkHandler handler) { state_->handler = std::move(handler); }
bool SingleInstanceServer::hasLinkHandler() const { return bool(state_->handler); }
const InstanceEndpoint& SingleInstanceServer::endpoint() const { return state_->endpoint; }
std::size_t SingleInstanceServer::openConnectionCount() const { return state_->connections.size(); }

qsizetype SingleInstanceServer::receivedBytes() const {
  qsizetype n = 0;
  for (const auto& [socket, connection] : state_->connections)
    if (connection.stage == State::Connection::Stage::link) n += connection.data.size();
  return n;
}

bool SingleInstanceServer::isListening() const { return state_->listener && state_->listener->isListening(); }

QCoro::Task<bool> SingleInstanceServer::start() {
  auto state = state_;
  const InstanceEndpoint endpoint = state->endpoint;
  if (instanceOwnership(endpoint).ownedByThisProcess()) {
    lockLog(QStringLiteral("IPC 服务器已由当前进程 (") + pidText() + QStringLiteral(") 启动，跳过"));
    co_return true;
  }
  if (co_await ownsInstancePort(endpoint)) {
    lockLog(QStringLiteral("端口已由当前进程 (") + pidText() + QStringLiteral(") 绑定，恢复状态"));
    instanceOwnership(endpoint).claim();
    co_return true;
  }
  if (co_await isAnotherInstanceRunning(endpoint)) {
    lockLog(QStringLiteral("检测到已有实例运行（端口 ") + portText(endpoint) + QStringLiteral(" 可连接）"));
    co_return false;
  }
  // Without the secret every sender would be refused, and a listener that
  // accepted links unchecked is what the secret is there to prevent.
  std::optional<QByteArray> secret = loadInstanceSecret(instanceSecretPath(endpoint), true);
  if (!secret) {
    appLogger().tagWarn(kTag, QStringLiteral("IPC 服务器未启动: 没有可用的实例密钥"));
    co_return false;
  }
  state->secret = std::move(*secret);
  auto listener = std::make_unique<QTcpServer>();
  if (!listener->listen(endpoint.address, endpoint.port)) {
    lockLog(QStringLiteral("端口 ") + portText(endpoint) + QStringLiteral(" 绑定失败: ") + listener->errorString());
    co_return false;
  }
  std::weak_ptr<State> weak = state;
  QObject::connect(listener.get(), &QTcpServer::newConnection, listener.get(), [weak] {
    if (auto self = weak.lock()) self->accept();
  });
  state->listener = std::move(listener);
  instanceOwnership(endpoint).claim();
  lockLog(QStringLiteral("IPC 服务器启动在端口: ") + portText(endpoint) + QStringLiteral(" (PID: ") + pidText() +
          QLatin1Char(')'));
  co_return true;
}

}  // namespace qirvo::shell
