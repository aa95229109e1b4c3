#include "app/state/persist/secure_storage.h"

#include <QObject>

#include "app/shell/logging/app_logger.h"

namespace qirvo::state {

namespace {

using platform::ChannelException;
using platform::MessengerSide;

constexpr const char* kTag = "STORAGE";

QString q(const std::string& s) { return QString::fromStdString(s); }

void logInfo(const QString& text) { shell::appLogger().tagInfo(kTag, text); }

// A host argument as it is written into a log line; a missing one is "null".
QString argumentText(const QVariantMap& args, const char* name) {
  auto it = args.constFind(QString::fromUtf8(name));
  if (it == args.constEnd() || it->isNull() || !it->isValid()) return QStringLiteral("null");
  if (it->typeId() == QMetaType::Bool) return it->toBool() ? QStringLiteral("true") : QStringLiteral("false");
  return it->toString();
}

}  // namespace

QString describeStorageError(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const ChannelException& e) {
    return platform::describeChannelError(e.error());
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

// What all SecureStorage objects on one messenger share: the queue, whether the
// host channel is installed, and the back end. Kept as a child of the messenger,
// so it lives exactly as long as the channel it serves.
struct SecureStorage::Session : QObject {
  explicit Session(platform::Messenger& m) : QObject(&m), backend(m) {}
  SecureStorageQueue queue;
  bool installed = false;
  HostSecureStorageChannel backend;

  static Session& of(platform::Messenger& m) {
    for (QObject* child : m.children())
      if (auto* s = dynamic_cast<Session*>(child)) return *s;
    return *new Session(m);
  }
};

// ---- back end ---------------------------------------------------------------------

QCoro::Task<void> HostSecureStorageChannel::write(std::string key, std::string value) const {
  QVariantMap args;
  args.insert(QStringLiteral("key"), q(key));
  args.insert(QStringLiteral("value"), q(value));
  auto call = channel_.invoke(QStringLiteral("write"), args);
  co_await std::move(call);
}

QCoro::Task<std::optional<std::string>> HostSecureStorageChannel::read(std::string key) const {
  QVariantMap args;
  args.insert(QStringLiteral("key"), q(key));
  auto call = channel_.invoke(QStringLiteral("read"), args);
  QVariant v = co_await std::move(call);
  if (v.isNull() || !v.isValid()) co_return std::nullopt;
  co_return v.toString().toStdString();
}

QCoro::Task<void> HostSecureStorageChannel::deleteKey(std::string key) const {
  QVariantMap args;
  args.insert(QStringLiteral("key"), q(key));
  auto call = channel_.invoke(QStringLiteral("delete"), args);
  co_await std::move(call);
}

QCoro::Task<void> HostSecureStorageChannel::deleteAll() const {
  auto call = channel_.invoke(QStringLiteral("deleteAll"));
  co_await std::move(call);
}

QCoro::Task<std::map<std::string, std::string>> HostSecureStorageChannel::readAll() const {
  auto call = channel_.invoke(QStringLiteral("readAll"));
  QVariant v = co_await std::move(call);
  std::map<std::string, std::string> out;
  const QVariantMap map = v.toMap();  // none counts as an empty map
  for (auto it = map.constBegin(); it != map.constEnd(); ++it) out[it.key().toStdString()] = it->toString().toStdString();
  co_return out;
}

QCoro::Task<bool> HostSecureStorageChannel::needsRepair() const {
  auto call = channel_.invoke(QStringLiteral("needsRepair"));
  QVariant v = co_await std::move(call);
  co_return v.isValid() && !v.isNull() && v.toBool();
}

QCoro::Task<std::optional<std::string>> HostSecureStorageChannel::repair() const {
  auto call = channel_.invoke(QStringLiteral("repair"));
  QVariant v = co_await std::move(call);
  if (v.isNull() || !v.isValid()) co_return std::nullopt;
  co_return v.toString().toStdString();
}

// ---- client -----------------------------------------------------------------------

SecureStorage::SecureStorage(platform::Messenger& messenger, SecureStorageOptions options,
                             std::shared_ptr<const async::Clock> clock)
    : messenger_(&messenger), options_(std::move(options)), clock_(std::move(clock)) {
  if (!clock_) clock_ = std::make_shared<async::SystemClock>();
}

SecureStorageQueue& SecureStorage::queue() { return Session::of(*messenger_).queue; }

void SecureStorage::installHostChannel() {
  Session& session = Session::of(*messenger_);
  if (session.installed) return;
  messenger_->setMethodCallHandler(MessengerSide::App, kSecureStorageChannel, &SecureStorage::handleHostCall);
  session.installed = true;
}

void SecureStorage::handleHostCall(const platform::MethodCall& call, platform::MethodReply reply) {
  const QVariantMap args = call.arguments.typeId() == QMetaType::QVariantMap ? call.arguments.toMap() : QVariantMap{};
  if (call.method == QLatin1String("logAutoRepaired")) {
    shell::appLogger().tagWarn(kTag, QStringLiteral("macOS 加密存储无法解密，已自动归档重建: reason=") +
                                         argumentText(args, "reason") + QStringLiteral(", archived=") +
                                         argumentText(args, "archived"));
  } else if (call.method == QLatin1String("logSlowOperation")) {
    shell::appLogger().tagWarn(
        kTag, QStringLiteral("macOS 加密存储操作耗时较高: method=") + argumentText(args, "method") +
                  QStringLiteral(", stage=") + argumentText(args, "stage") + QStringLiteral(", durationMs=") +
                  argumentText(args, "durationMs") + QStringLiteral(", thresholdMs=") +
                  argumentText(args, "thresholdMs") + QStringLiteral(", failed=") + argumentText(args, "failed"));
  }
  reply.success();
}

// One host call inside the queue, timed from its start (the wait in the queue is
// not counted) so that a slow host shows up in the log.
template <class T>
QCoro::Task<T> SecureStorage::timed(const char* method, std::function<QCoro::Task<T>()> call) {
  std::shared_ptr<const async::Clock> clock = clock_;
  std::string name = method;
  return queue().run<T>([clock, name, call = std::move(call)]() -> QCoro::Task<T> {
    const auto start = clock->monotonicNow();
    struct Report {
      std::shared_ptr<const async::Clock> clock;
      std::chrono::steady_clock::time_point start;
      std::string name;
      ~Report() {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock->monotonicNow() - start);
        if (ms > kSlowHostCall)
          shell::appLogger().tagWarn(kTag, QStringLiteral("host call %1 took %2 ms (more than %3 ms)")
                                               .arg(QString::fromStdString(name))
                                               .arg(ms.count())
                                               .arg(kSlowHostCall.count()));
      }
    } report{clock, start, name};
    auto task = call();
    co_return co_await std::move(task);
  });
}

QCoro::Task<bool> SecureStorage::write(std::string key, std::string value) {
  HostSecureStorageChannel* backend = &Session::of(*messenger_).backend;
  try {
    std::function<QCoro::Task<void>()> call = [backend, key, value]() { return backend->write(key, value); };
    auto task = timed<void>("write", std::move(call));
    co_await std::move(task);
    co_return true;
  } catch (...) {
    logInfo(QStringLiteral("write(") + q(key) + QStringLiteral(") 失败: ") + describeStorageError(std::current_exception()));
  }
  co_return false;
}

QCoro::Task<std::optional<std::string>> SecureStorage::read(std::string key) {
  HostSecureStorageChannel* backend = &Session::of(*messenger_).backend;
  try {
    std::function<QCoro::Task<std::optional<std::string>>()> call = [backend, key]() { return backend->read(key); };
    auto task = timed<std::optional<std::string>>("read", std::move(call));
    co_return co_await std::move(task);
  } catch (...) {
    logInfo(QStringLiteral("read(") + q(key) + QStringLiteral(") 失败: ") + describeStorageError(std::current_exception()));
  }
  co_return std::nullopt;
}

QCoro::Task<void> SecureStorage::deleteKey(std::string key) {
  HostSecureStorageChannel* backend = &Session::of(*messenger_).backend;
  try {
    std::function<QCoro::Task<void>()> call = [backend, key]() { return backend->deleteKey(key); };
    auto task = timed<void>("delete", std::move(call));
    co_await std::move(task);
  } catch (...) {
    logInfo(QStringLiteral("delete(") + q(key) + QStringLiteral(") 失败: ") + describeStorageError(std::current_exception()));
  }
}

QCoro::Task<std::map<std::string, std::string>> SecureStorage::readAll() {
  HostSecureStorageChannel* backend = &Session::of(*messenger_).backend;
  try {
    std::function<QCoro::Task<std::map<std::string, std::string>>()> call = [backend]() { return backend->readAll(); };
    auto task = timed<std::map<std::string, std::string>>("readAll", std::move(call));
    co_return co_await std::move(task);
  } catch (...) {
    logInfo(QStringLiteral("readAll() 失败: ") + describeStorageError(std::current_exception()));
  }
  co_return std::map<std::string, std::string>{};
}

QCoro::Task<void> SecureStorage::deleteAll() {
  HostSecureStorageChannel* backend = &Session::of(*messenger_).backend;
  try {
    std::function<QCoro::Task<void>()> call = [backend]() { return backend->deleteAll(); };
    auto task = timed<void>("deleteAll", std::move(call));
    co_await std::move(task);
  } catch (...) {
    logInfo(QStringLiteral("deleteAll() 失败: ") + describeStorageError(std::current_exception()));
  }
}

QCoro::Task<bool> SecureStorage::needsMacEncryptedStorageRepair() {
  HostSecureStorageChannel* backend = &Session::of(*messenger_).backend;
  try {
    std::function<QCoro::Task<bool>()> call = [backend]() { return backend->needsRepair(); };
    auto task = timed<bool>("needsRepair", std::move(call));
    co_return co_await std::move(task);
  } catch (...) {
    logInfo(QStringLiteral("needsMacEncryptedStorageRepair() 失败: ") + describeStorageError(std::current_exception()));
  }
  co_return false;
}

QCoro::Task<bool> SecureStorage::repairMacEncryptedStorage() {
  HostSecureStorageChannel* backend = &Session::of(*messenger_).backend;
  std::function<QCoro::Task<std::optional<std::string>>()> call = [backend]() { return backend->repair(); };
  auto task = timed<std::optional<std::string>>("repair", std::move(call));
  co_await std::move(task);
  co_return true;
}

}  // namespace qirvo::state
