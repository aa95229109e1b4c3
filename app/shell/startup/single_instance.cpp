#include "app/shell/startup/single_instance.h"

#include <QCoroAbstractSocket>
#include <QCoroIODevice>
#include <QCoroTcpServer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>
#include <unistd.h>

#include <cstring>
#include <map>

#include "app/shell/logging/app_logger.h"
#include "app/shell/sensitive/sensitive_value.h"

namespace qirvo::shell {

namespace {

const QString kTag = QStringLiteral("LOCK");
constexpr const char* kListenState = "0A";
constexpr std::chrono::milliseconds kProbeLimit{500};
constexpr std::chrono::milliseconds kForwardConnectLimit{2000};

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
  const QByteArray env = qgetenv("QIRVO_INSTANCE_ADDRESS");
  return env.isEmpty() ? InstanceEndpoint{} : parseEndpoint(QString::fromUtf8(env));
}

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
  const bool connected = co_await qCoro(socket).connectToHost(endpoint.address, endpoint.port, QIODevice::ReadWrite, kProbeLimit);
  socket.abort();
  co_return connected;
}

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
  QTcpSocket socket;
  if (!co_await qCoro(socket).connectToHost(endpoint.address, endpoint.port, QIODevice::ReadWrite, kForwardConnectLimit))
    co_return fail(socket.errorString());
  const QByteArray data = link.toUtf8();
  qint64 written = 0;
  while (written < data.size()) {
    const qint64 n = socket.write(data.constData() + written, data.size() - written);
    if (n < 0) co_return fail(socket.errorString());
    written += n;
  }
  while (socket.bytesToWrite() > 0) {
    if (!co_await qCoro(socket).waitForBytesWritten(kForwardConnectLimit)) co_return fail(socket.errorString());
  }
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
    QByteArray data;
    std::unique_ptr<async::Timer> idle;
    bool finished = false;
  };

  InstanceEndpoint endpoint;
  SingleInstanceServerLimits limits;
  std::shared_ptr<async::TimerFactory> timers;
  LinkHandler handler;
  std::unique_ptr<QTcpServer> listener;
  std::map<QTcpSocket*, Connection> connections;

  void accept();
  bool peerIsOurUser(QTcpSocket* socket) const;
  void armIdle(QTcpSocket* socket);
  void onData(QTcpSocket* socket);
  void finish(QTcpSocket* socket, bool handOn);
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
      lockLog(QStringLiteral("拒绝来自其他用户的连接"));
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
    if (socket->state() != QAbstractSocket::ConnectedState) finish(socket, true);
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

void SingleInstanceServer::State::onData(QTcpSocket* socket) {
  auto it = connections.find(socket);
  if (it == connections.end() || it->second.finished) return;
  it->second.data += socket->readAll();
  if (it->second.data.size() > limits.maxMessageBytes) {
    lockLog(QStringLiteral("IPC 消息超过 ") + QString::number(limits.maxMessageBytes) + QStringLiteral(" 字节，已丢弃"));
    finish(socket, false);
    return;
  }
  armIdle(socket);
}

void SingleInstanceServer::State::finish(QTcpSocket* socket, bool handOn) {
  auto it = connections.find(socket);
  if (it == connections.end() || it->second.finished) return;
  it->second.finished = true;
  if (it->second.idle) it->second.idle->cancel();
  if (handOn) it->second.data += socket->readAll();
  const QByteArray data = std::move(it->second.data);
  connections.erase(it);
  socket->disconnect();
  socket->abort();
  socket->deleteLater();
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
  for (const auto& [socket, connection] : state_->connections) n += connection.data.size();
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
