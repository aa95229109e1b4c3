#include "host/lib/secure_store/secure_storage_channel.h"

#include <QMetaObject>
#include <QObject>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <thread>

#include "host/lib/secure_store/platform_key_store.h"
#include "host/lib/secure_store/secure_storage_error.h"
#include "host/lib/secure_store/secure_storage_locations.h"

namespace qirvo::host {

namespace {

using platform::MessengerSide;
using platform::MethodCall;
using platform::MethodReply;
using platform::MethodResult;

// One worker thread that runs its tasks one after the other, in the order they
// were added. A task may drop the last reference to the queue's owner: the queue
// then lets its thread finish on its own instead of joining itself.
class SerialWorker {
 public:
  explicit SerialWorker(const char* threadName) : shared_(std::make_shared<Shared>()) {
    thread_ = std::thread([s = shared_, name = std::string(threadName)] {
      pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      for (;;) {
        std::function<void()> task;
        {
          std::unique_lock lock(s->mutex);
          s->wake.wait(lock, [&] { return s->stop || !s->tasks.empty(); });
          if (s->tasks.empty()) return;
          task = std::move(s->tasks.front());
          s->tasks.pop_front();
        }
        task();
        task = nullptr;  // outside the lock: this may destroy the owner of the queue
      }
    });
  }
  ~SerialWorker() {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->stop = true;
    }
    shared_->wake.notify_all();
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
  void post(std::function<void()> task) {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->tasks.push_back(std::move(task));
    }
    shared_->wake.notify_one();
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool stop = false;
  };
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

std::uint64_t steadyNanos() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

QString q(const std::string& s) { return QString::fromStdString(s); }

// The call's argument under `name` as a text; anything else is a missing argument.
std::string stringArgument(const QString& name, const QVariant& arguments) {
  if (arguments.typeId() != QMetaType::QVariantMap) throw MacEncryptedSecureStorageError::missingArgument(name.toStdString());
  const QVariantMap map = arguments.toMap();
  auto it = map.constFind(name);
  if (it == map.constEnd() || it->typeId() != QMetaType::QString)
    throw MacEncryptedSecureStorageError::missingArgument(name.toStdString());
  return it->toString().toStdString();
}

using StorageOperation = std::function<QVariant(MacEncryptedSecureStorage&)>;

}  // namespace

struct MacEncryptedSecureStorageChannel::State : std::enable_shared_from_this<State> {
  State(platform::Messenger& m, MacEncryptedSecureStorageSettings settings, std::shared_ptr<KeyStore> keys,
        SecureStorageChannelOptions o)
      : messenger(&m),
        storage(std::move(settings), std::move(keys)),
        options(std::move(o)),
        mainContext(new QObject),
        operationQueue(std::make_unique<SerialWorker>(kSecureStorageQueueLabel)) {
    if (!options.uptimeNanos) options.uptimeNanos = steadyNanos;
  }
  ~State() {
    // May run on the worker (a task held the last reference); the context object
    // belongs to the UI thread.
    mainContext->deleteLater();
  }

  platform::Messenger* messenger;
  MacEncryptedSecureStorage storage;  // touched only on operationQueue
  SecureStorageChannelOptions options;
  QObject* mainContext;  // lives on the UI thread; posts land there
  std::unique_ptr<SerialWorker> operationQueue;

  // Posts to the UI thread; posts arrive in the order made.
  void postToMain(std::function<void()> fn) { QMetaObject::invokeMethod(mainContext, std::move(fn), Qt::QueuedConnection); }

  void invokeOnMainThread(const QString& method, const QVariantMap& arguments) {
    std::weak_ptr<State> weak = weak_from_this();
    postToMain([weak, method, arguments] {
      if (auto self = weak.lock())
        self->messenger->invokeMethod(MessengerSide::Host, kSecureStorageChannelName, method, arguments);
    });
  }

  void complete(const MethodReply& reply, MethodResult result) {
    postToMain([reply, result = std::move(result)] { reply.reply(result); });
  }

  void runStorageOperation(const QString& method, const MethodReply& reply, StorageOperation operation) {
    auto self = shared_from_this();  // held until the operation has answered
    operationQueue->post([self, method, reply, operation = std::move(operation)] {
      const std::uint64_t start = self->options.uptimeNanos();
      std::optional<QVariant> value;
      std::string error;
      try {
        value = operation(self->storage);
      } catch (const std::exception& e) {
        error = e.what();
      } catch (...) {
        error = "unknown error";
      }
      const std::uint64_t end = self->options.uptimeNanos();
      const double elapsedMs = static_cast<double>(end - start) / 1'000'000.0;
      if (auto args = slowOperationArguments(method, elapsedMs, !value)) self->invokeOnMainThread("logSlowOperation", *args);
      if (value)
        self->complete(reply, MethodResult::success(*value));
      else
        self->complete(reply, MethodResult::error({kSecureStorageErrorCode, q(error), QVariant()}));
    });
  }

  void handle(const MethodCall& call, const MethodReply& reply) {
    const QString& m = call.method;
    try {
      if (m == "contains") {
        const std::string key = stringArgument("key", call.arguments);
        runStorageOperation(m, reply, [key](MacEncryptedSecureStorage& s) {
          return QVariant(s.loadMap(true, true).count(key) > 0);
        });
      } else if (m == "read") {
        const std::string key = stringArgument("key", call.arguments);
        runStorageOperation(m, reply, [key](MacEncryptedSecureStorage& s) {
          const SecureStorageMap map = s.loadMap(true, true);
          auto it = map.find(key);
          return it == map.end() ? QVariant() : QVariant(q(it->second));
        });
      } else if (m == "readAll") {
        runStorageOperation(m, reply, [](MacEncryptedSecureStorage& s) {
          QVariantMap out;
          for (const auto& [k, v] : s.loadMap(true, true)) out.insert(q(k), q(v));
          return QVariant(out);
        });
      } else if (m == "write") {
        const std::string key = stringArgument("key", call.arguments);
        const std::string value = stringArgument("value", call.arguments);
        runStorageOperation(m, reply, [key, value](MacEncryptedSecureStorage& s) {
          SecureStorageMap map = s.loadMap(true, true);
          map[key] = value;
          s.saveMap(map);
          return QVariant();
        });
      } else if (m == "delete") {
        const std::string key = stringArgument("key", call.arguments);
        runStorageOperation(m, reply, [key](MacEncryptedSecureStorage& s) {
          SecureStorageMap map = s.loadMap(true, true);
          if (map.erase(key) > 0) s.saveMap(map);
          return QVariant();
        });
      } else if (m == "deleteAll") {
        runStorageOperation(m, reply, [](MacEncryptedSecureStorage& s) {
          s.deleteAll();
          return QVariant();
        });
      } else if (m == "needsRepair") {
        runStorageOperation(m, reply, [](MacEncryptedSecureStorage& s) { return QVariant(s.needsRepair()); });
      } else if (m == "repair") {
        runStorageOperation(m, reply, [](MacEncryptedSecureStorage& s) {
          auto archived = s.repair();
          return archived ? QVariant(q(archived->string())) : QVariant();
        });
      } else {
        reply.notImplemented();
      }
    } catch (const MacEncryptedSecureStorageError& e) {
      // An argument check: answered at once, nothing queued.
      reply.error(kSecureStorageErrorCode, q(e.description()));
    }
  }
};

std::optional<QVariantMap> slowOperationArguments(const QString& method, double durationMs, bool failed) {
  if (durationMs < 500) return std::nullopt;
  return QVariantMap{{"method", method},
                     {"stage", QStringLiteral("operation")},
                     {"durationMs", QVariant::fromValue(static_cast<qint64>(std::llround(durationMs)))},
                     {"thresholdMs", QVariant::fromValue(static_cast<qint64>(durationMs >= 2000 ? 2000 : 500))},
                     {"failed", failed}};
}

MacEncryptedSecureStorageChannel::MacEncryptedSecureStorageChannel(platform::Messenger& messenger,
                                                                   MacEncryptedSecureStorageSettings settings,
                                                                   std::shared_ptr<KeyStore> keyStore,
                                                                   SecureStorageChannelOptions options)
    : state_(std::make_shared<State>(messenger, std::move(settings), std::move(keyStore), std::move(options))) {
  std::weak_ptr<State> weak = state_;
  // Called on the worker, inside a load.
  state_->storage.setOnAutoRepair([weak](const std::string& reason, const std::optional<std::filesystem::path>& archived) {
    if (auto self = weak.lock())
      self->invokeOnMainThread("logAutoRepaired", QVariantMap{{"reason", q(reason)}, {"archived", archived.has_value()}});
  });
  messenger.setMethodCallHandler(MessengerSide::Host, kSecureStorageChannelName,
                                 [weak](const MethodCall& call, MethodReply reply) {
                                   if (auto self = weak.lock()) self->handle(call, reply);
                                 });
}

// The handler stays registered: it holds the object weakly and does nothing once
// it is gone, and a newer channel object replaces it.
MacEncryptedSecureStorageChannel::~MacEncryptedSecureStorageChannel() = default;

std::shared_ptr<MacEncryptedSecureStorageChannel> registerSecureStorageChannel(platform::Messenger& messenger,
                                                                               HostLogSink log) {
  auto keys = std::shared_ptr<KeyStore>(makePlatformKeyStore(defaultKeyFileDirectory(), std::move(log)));
  return registerSecureStorageChannel(messenger, defaultSecureStorageSettings(), std::move(keys));
}

std::shared_ptr<MacEncryptedSecureStorageChannel> registerSecureStorageChannel(
    platform::Messenger& messenger, MacEncryptedSecureStorageSettings settings, std::shared_ptr<KeyStore> keyStore,
    SecureStorageChannelOptions options) {
  return std::make_shared<MacEncryptedSecureStorageChannel>(messenger, std::move(settings), std::move(keyStore),
                                                            std::move(options));
}

}  // namespace qirvo::host
