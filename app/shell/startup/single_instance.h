#pragma once
// One interactive instance at a time. The first instance listens on a loopback
// port; a second start that carries a qirvo:// link sends it there and ends, and
// the first hands it to its deep-link handling.
//
// The port is reachable by every local user, so both ends prove that they know
// the user's instance secret (a random value in a file of the application-support
// directory that only the user can read) before a link moves: a listener that
// cannot prove it gets no link (which may carry a login token), and a sender that
// cannot is dropped. Where the kernel's TCP table exists, both ends also check
// who owns the socket on the other side.
//
// Wire format, one connection per link (hexadecimal in lower case):
//   sender:   "QIRVO1 " <16-byte nonce> "\n"
//   listener: HMAC-SHA256(secret, "listener" nonce) " " <its own 16-byte nonce> "\n"
//   sender:   HMAC-SHA256(secret, "sender" listener nonce) "\n" and the link as
//             UTF-8, ended by the sender closing the connection.
// The secret itself never crosses the connection.
#include <QByteArray>
#include <QCoroTask>
#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/state/async/timer_factory.h"

class QTcpServer;
class QTcpSocket;

namespace qirvo::shell {

inline constexpr const char* kLinkPrefix = "qirvo://";
inline constexpr const char* kInstanceSecretFileName = ".instance_secret";

struct InstanceEndpoint {
  QHostAddress address{QHostAddress::LocalHost};
  quint16 port = 39876;
  // The instance secret's file; empty: kInstanceSecretFileName in the
  // application-support directory.
  QString secretFile;
};

// The endpoint of this installation. Builds with test seams take
// QIRVO_INSTANCE_ADDRESS ("127.0.0.1:39876" form) in place of the default, so
// tests run on free ports.
InstanceEndpoint instanceEndpoint();
// The secret file the endpoint names (empty when there is no support directory).
QString instanceSecretPath(const InstanceEndpoint& endpoint);

// The user's instance secret (64 hexadecimal digits). With `create`, a missing
// or unreadable-as-a-secret file is replaced by a new secret (mode 0600). None,
// with a warning logged, when the file is not a plain file of this user or
// other users may read or write it.
std::optional<QByteArray> loadInstanceSecret(const QString& path, bool create);

// The texts of the handshake, for both ends (and the tests' own clients).
namespace instance_handshake {
inline constexpr qsizetype kNonceBytes = 16;
QByteArray newNonce();
QByteArray hello(const QByteArray& senderNonce);
// The listener's answer line to a hello line (without its "\n"); none when the
// line is no hello.
std::optional<QByteArray> answer(const QByteArray& secret, const QByteArray& helloLine, QByteArray& listenerNonce);
// The listener's nonce from its answer line when it proves the secret; none otherwise.
std::optional<QByteArray> checkAnswer(const QByteArray& secret, const QByteArray& senderNonce,
                                      const QByteArray& answerLine);
// The sender's proof line (with its "\n").
QByteArray proof(const QByteArray& secret, const QByteArray& listenerNonce);
// Whether a proof line (without its "\n") is right; compared in constant time.
bool checkProof(const QByteArray& secret, const QByteArray& listenerNonce, const QByteArray& proofLine);
}  // namespace instance_handshake

// How the kernel's table writes an IPv4 endpoint: "0100007F:9BC4" for
// 127.0.0.1:39876 on a little-endian machine (the address in the machine's own
// byte order, the port in network order).
QString procNetTcpEndpoint(const QHostAddress& address, quint16 port);

// One row of /proc/net/tcp, the fields this code reads.
struct TcpTableRow {
  QString local;
  QString remote;
  QString state;  // "0A" is LISTEN
  std::uint32_t uid = 0;
  QString inode;
};
// The rows of a /proc/net/tcp text; the header and malformed lines are skipped.
std::vector<TcpTableRow> parseTcpTable(const QByteArray& text);
// The rows of this machine's table; empty when there is none (macOS).
std::vector<TcpTableRow> readTcpTable();

// Process-wide: whether this process holds the instance port (kept per port, so
// tests on several free ports do not see each other's claim). The recorded process
// id guards against a flag inherited across fork.
struct InstanceOwnership {
  bool ownsServer = false;
  std::int64_t ownerPid = 0;
  bool ownedByThisProcess() const;
  void claim();
};
InstanceOwnership& instanceOwnership(const InstanceEndpoint& endpoint);

// True when a listening socket of this process holds the endpoint.
// (Coroutines take no default arguments: g++ 12 mishandles their temporaries.)
QCoro::Task<bool> ownsInstancePort(InstanceEndpoint endpoint);
// True when another process answers on the endpoint.
QCoro::Task<bool> isAnotherInstanceRunning(InstanceEndpoint endpoint);
// True when the listener proved the user's secret, took the link and the
// connection closed without error.
QCoro::Task<bool> forwardLinkToRunningInstance(QString link, InstanceEndpoint endpoint);

// The start of the interactive entry: at the first link argument, when another
// instance runs, forwards that link and returns true (the caller ends the process
// with exit code 0 whatever the forwarding gave). Later arguments are not looked at.
QCoro::Task<bool> handOffLinkToRunningInstance(QStringList arguments, InstanceEndpoint endpoint);
inline QCoro::Task<bool> handOffLinkToRunningInstance(QStringList arguments) {
  return handOffLinkToRunningInstance(std::move(arguments), instanceEndpoint());
}

// The process-wide slot of the deep-link handler. Links that arrive before a
// handler is set are held (at most kHeldLinkLimit, later ones dropped) and handed
// on in order once it is.
class DeepLinkSlot {
 public:
  static constexpr std::size_t kHeldLinkLimit = 8;
  using Handler = std::function<void(const QString& link)>;

  void set(Handler handler);
  void clear() { handler_ = nullptr; }
  bool isSet() const { return bool(handler_); }
  void deliver(const QString& link);
  std::size_t heldCount() const { return held_.size(); }

 private:
  Handler handler_;
  std::vector<QString> held_;
};
DeepLinkSlot& deepLinkSlot();

// The link handler the window set-up gives the server: every text that begins
// with "qirvo://" goes to the deep-link slot, in order.
void handleForwardedLinks(const QStringList& texts);

struct SingleInstanceServerLimits {
  // A message longer than this is dropped whole.
  qsizetype maxMessageBytes = 64 * 1024;
  // A connection that sends nothing for this long is closed and its data dropped.
  std::chrono::milliseconds idleLimit{5000};
};

class SingleInstanceServer {
 public:
  using LinkHandler = std::function<void(const QStringList& texts)>;

  explicit SingleInstanceServer(InstanceEndpoint endpoint = instanceEndpoint(), SingleInstanceServerLimits limits = {},
                                std::shared_ptr<async::TimerFactory> timers = nullptr);
  ~SingleInstanceServer();
  SingleInstanceServer(const SingleInstanceServer&) = delete;
  SingleInstanceServer& operator=(const SingleInstanceServer&) = delete;

  // True when this process owns the endpoint afterwards. The listening socket
  // lives as long as this server, which the window controller keeps for the life
  // of the process. False without a usable instance secret.
  QCoro::Task<bool> start();
  void setLinkHandler(LinkHandler handler);
  bool hasLinkHandler() const;
  const InstanceEndpoint& endpoint() const;

  bool isListening() const;
  // Connections still being read, and the link bytes they have brought so far.
  std::size_t openConnectionCount() const;
  qsizetype receivedBytes() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qirvo::shell
