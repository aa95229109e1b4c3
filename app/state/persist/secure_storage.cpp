#include "app/state/persist/secure_storage.h"

#include <QObject>

#include "app/shell/logging/app_logger.h"

namespace qirvo::state {

namespace {

using platform::ChannelException;

constexpr const char* kTag = "STORAGE";

QString q(const std::string& s) { return QString::fromStdString(s); }

void logInfo(const QString& text) { shell::appLogger().tagInfo(kTag, text); }
// A change that did not reach the store is lost on the next start: never only information.
void logWarn(const QString& text) { shell::appLogger().tagWarn(kTag, text); }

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

// A write waiting in the queue. Until it starts, a write of the same key queued
// right behind it replaces its value instead of queueing another host call.
struct QueuedWrite {
  std::string key;
  std::string value;
  bool started = false;
  async::Completer<void> written;  // the outcome, for the writes that joined
};

// What every SecureStorage on one messenger shares: the channel's client, the
// queue and the write that later writes may join. Kept with the messenger, so it
// lives exactly as long as the channel it serves.
struct SecureStorage::Session {
  explicit Session(platform::Messenger& m) : client(platform::SecureStorageClient::of(m)) {}
  std::shared_ptr<platform::SecureStorageClient> client;
  SecureStorageQueue queue;
  std::shared_ptr<QueuedWrite> openWrite;  // the queue's last operation, when it is an unstarted write
};

SecureStorage::SecureStorage(platform::Messenger& messenger, SecureStorageOptions options,
                             std::shared_ptr<const async::Clock> clock)
    : messenger_(&messenger), options_(std::move(options)), clock_(std::move(clock)) {
  if (!clock_) clock_ = std::make_shared<async::SystemClock>();
}

std::shared_ptr<SecureStorage::Session> SecureStorage::session() const { return messenger_->attachment<Session>(); }

SecureStorageQueue& SecureStorage::queue() { return session()->queue; }

void SecureStorage::installHostChannel() {
  const auto client = session()->client;
  if (client->hasHostCallHandlers()) return;
  client->setHostCallHandlers(hostCallLogging());
}

platform::SecureStorageHostCalls SecureStorage::hostCallLogging() {
  return {
      .autoRepaired =
          [](const platform::SecureStorageAutoRepaired& n) {
            // Everything the store held has been set aside: the user starts over.
            shell::appLogger().tagError(kTag, QStringLiteral("macOS 加密存储无法解密，已自动归档重建: reason=") + n.reason +
                                                  QStringLiteral(", archived=") + n.archived);
          },
      .slowOperation =
          [](const platform::SecureStorageSlowOperation& n) {
            shell::appLogger().tagWarn(kTag, QStringLiteral("macOS 加密存储操作耗时较高: method=") + n.method +
                                                 QStringLiteral(", stage=") + n.stage +
                                                 QStringLiteral(", durationMs=") + n.durationMs +
                                                 QStringLiteral(", thresholdMs=") + n.thresholdMs +
                                                 QStringLiteral(", failed=") + n.failed);
          },
  };
}

// One host call inside the queue, timed from its start (the wait in the queue is
// not counted) so that a slow host shows up in the log.
template <class T>
QCoro::Task<T> SecureStorage::timed(const char* method, std::function<QCoro::Task<T>()> call) {
  std::shared_ptr<const async::Clock> clock = clock_;
  std::string name = method;
  const auto shared = session();
  shared->openWrite.reset();  // whatever comes next queues behind this call
  return shared->queue.run<T>([clock, name, call = std::move(call)]() -> QCoro::Task<T> {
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
  const auto shared = session();
  try {
    if (auto open = shared->openWrite; open && !open->started && open->key == key) {
      open->value = std::move(value);
      co_await open->written.future();
      co_return true;
    }
    auto queued = std::make_shared<QueuedWrite>();
    queued->key = key;
    queued->value = std::move(value);
    queued->written.markHandled();  // its failure is logged by the first caller below
    std::function<QCoro::Task<void>()> call = [client = shared->client, queued]() {
      queued->started = true;
      return client->write(queued->key, queued->value);
    };
    auto task = timed<void>("write", std::move(call));
    shared->openWrite = queued;
    try {
      co_await std::move(task);
    } catch (...) {
      queued->written.completeError(std::current_exception());
      throw;
    }
    queued->written.complete();
    co_return true;
  } catch (...) {
    logWarn(QStringLiteral("write(") + q(key) + QStringLiteral(") 失败: ") + describeStorageError(std::current_exception()));
  }
  co_return false;
}

QCoro::Task<std::optional<std::string>> SecureStorage::read(std::string key) {
  try {
    std::function<QCoro::Task<std::optional<std::string>>()> call = [client = session()->client, key]() {
      return client->read(key);
    };
    auto task = timed<std::optional<std::string>>("read", std::move(call));
    co_return co_await std::move(task);
  } catch (...) {
    logInfo(QStringLiteral("read(") + q(key) + QStringLiteral(") 失败: ") + describeStorageError(std::current_exception()));
  }
  co_return std::nullopt;
}

QCoro::Task<void> SecureStorage::deleteKey(std::string key) {
  try {
    std::function<QCoro::Task<void>()> call = [client = session()->client, key]() { return client->deleteKey(key); };
    auto task = timed<void>("delete", std::move(call));
    co_await std::move(task);
  } catch (...) {
    logWarn(QStringLiteral("delete(") + q(key) + QStringLiteral(") 失败: ") + describeStorageError(std::current_exception()));
  }
}

QCoro::Task<std::map<std::string, std::string>> SecureStorage::readAll() {
  try {
    std::function<QCoro::Task<std::map<std::string, std::string>>()> call = [client = session()->client]() {
      return client->readAll();
    };
    auto task = timed<std::map<std::string, std::string>>("readAll", std::move(call));
    co_return co_await std::move(task);
  } catch (...) {
    logInfo(QStringLiteral("readAll() 失败: ") + describeStorageError(std::current_exception()));
  }
  co_return std::map<std::string, std::string>{};
}

QCoro::Task<void> SecureStorage::deleteAll() {
  try {
    std::function<QCoro::Task<void>()> call = [client = session()->client]() { return client->deleteAll(); };
    auto task = timed<void>("deleteAll", std::move(call));
    co_await std::move(task);
  } catch (...) {
    logWarn(QStringLiteral("deleteAll() 失败: ") + describeStorageError(std::current_exception()));
  }
}

QCoro::Task<bool> SecureStorage::needsMacEncryptedStorageRepair() {
  try {
    std::function<QCoro::Task<bool>()> call = [client = session()->client]() { return client->needsRepair(); };
    auto task = timed<bool>("needsRepair", std::move(call));
    co_return co_await std::move(task);
  } catch (...) {
    logInfo(QStringLiteral("needsMacEncryptedStorageRepair() 失败: ") + describeStorageError(std::current_exception()));
  }
  co_return false;
}

QCoro::Task<bool> SecureStorage::repairMacEncryptedStorage() {
  std::function<QCoro::Task<std::optional<std::string>>()> call = [client = session()->client]() {
    return client->repair();
  };
  auto task = timed<std::optional<std::string>>("repair", std::move(call));
  co_await std::move(task);
  co_return true;
}

}  // namespace qirvo::state
