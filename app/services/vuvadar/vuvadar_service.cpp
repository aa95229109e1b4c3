#include "app/services/vuvadar/vuvadar_service.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QPointer>
#include <mutex>
#include <stdexcept>

#include "app/services/http/app_http_client.h"
#include "app/services/http/vuvadar_client_adapter.h"
#include "app/services/vuvadar/credential_redaction.h"
#include "app/services/vuvadar/pool_call.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/sensitive/sensitive_value.h"
#include "app/state/provider/state_error.h"

namespace qirvo::services {
namespace {

constexpr auto kNotInitialized = "VuvaDarService not initialized. Call initialize() first.";

// The one registered listener of the process: the library calls the trampoline
// on its own threads; the copy is queued to the receiver under the mutex, which
// dispose clears only once the library stopped delivering.
struct NativeLogRoute {
  std::mutex mutex;
  QObject* receiver = nullptr;
  void (*freeString)(char*) = nullptr;
  std::function<void(const QString&)> handle;
};

// Never destroyed: the library's threads, and its own exit hook, may still
// deliver while the process's statics are being torn down.
NativeLogRoute& route() {
  static NativeLogRoute* r = new NativeLogRoute();
  return *r;
}

extern "C" void vuvaDarLogTrampoline(char* text) {
  auto& r = route();
  std::lock_guard lock(r.mutex);
  const QString copy = text ? QString::fromUtf8(text) : QString();
  if (text && r.freeString) r.freeString(text);
  if (!r.receiver) return;
  QMetaObject::invokeMethod(
      r.receiver, [copy, handle = r.handle] { handle(copy); }, Qt::QueuedConnection);
}

QString optionalText(const QJsonObject& object, const char* key) {
  const QJsonValue value = object.value(QLatin1String(key));
  if (value.isUndefined() || value.isNull()) return {};
  if (!value.isString()) throw std::runtime_error(std::string("log event member '") + key + "' is not a text");
  return value.toString();
}

}  // namespace

VuvaDarLogSink defaultVuvaDarLogSink() {
  return [](VuvaDarLogLevel level, const QString& tag, const QString& message) {
    switch (level) {
      case VuvaDarLogLevel::info: shell::appLogger().tagInfo(tag, message); break;
      case VuvaDarLogLevel::warning: shell::appLogger().tagWarn(tag, message); break;
      case VuvaDarLogLevel::error: shell::appLogger().tagError(tag, message); break;
    }
  };
}

HttpDnsEvent HttpDnsEvent::fromJsonString(const QString& text) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject())
    throw std::runtime_error("log event is not a JSON object");
  const QJsonObject object = doc.object();
  optionalText(object, "time");
  return HttpDnsEvent{optionalText(object, "level"), optionalText(object, "source"), optionalText(object, "msg")};
}

VuvaDarService::VuvaDarService(VuvaDarLogSink log) : log_(std::move(log)) {
  workers_.setMaxThreadCount(kDefaultWorkerCount);
}

VuvaDarService::~VuvaDarService() {
  dispose();
  workers_.waitForDone();
}

QCoro::Task<std::shared_ptr<shell::VuvaDarService>> VuvaDarService::initialize(VuvaDarLogSink log) {
  log(VuvaDarLogLevel::info, "VuvaDar", "Checking library availability...");
  const QString dir = vuvaDarExecutableDirectory();
  log(VuvaDarLogLevel::info, "BOOTSTRAP", "VuvaDar executable directory: " + shell::SensitiveValue(dir).toString());
  log(VuvaDarLogLevel::info, "BOOTSTRAP",
      "VuvaDar looking for: " + shell::SensitiveValue(dir + "/" + kVuvaDarLibraryFile).toString());
  if (!isVuvaDarAvailable()) throw state::StateError(shell::kVuvaDarUnavailable);
  log(VuvaDarLogLevel::info, "VuvaDar", "Library is available, initializing...");
  auto service = std::make_shared<VuvaDarService>(log);
  try {
    service->initBindings(vuvaDarLibraryPath());
    installVuvaDarAdapter(appHttpClient(), service, log);
    log(VuvaDarLogLevel::info, "BOOTSTRAP", "VuvaDar initialized successfully");
  } catch (const std::exception& e) {
    log(VuvaDarLogLevel::error, "BOOTSTRAP", QStringLiteral("VuvaDar failed to initialize: ") + e.what());
    throw;
  }
  co_return service;
}

void VuvaDarService::initBindings(const QString& path) {
  if (initialized_) return;
  try {
    log(VuvaDarLogLevel::info, "VuvaDar", "Initializing bindings...");
    auto bindings = std::make_unique<VuvaDarBindings>(path);
    const QStringList missing = bindings->missingRequiredSymbols();
    if (!missing.isEmpty())
      throw state::StateError("Missing required native symbols: " + missing.join(", ").toStdString());
    auto codec = VuvaDarBridgeCodec::create();
    const std::optional<bool> libraryCodec = bindings->bridgeEnabled();
    if (libraryCodec == true && !codec)
      throw state::StateError(
          "Bridge codec mismatch: the native library has bridge encryption enabled but the application has no "
          "BRIDGE_SECRET; rebuild the application with the correct build-time define");
    if (libraryCodec == false && codec)
      throw state::StateError(
          "Bridge codec mismatch: the application has BRIDGE_SECRET but the native library's bridge encryption is "
          "disabled; rebuild the native library with the correct bridge secret");
    if (!codec) throw state::StateError("BRIDGE_SECRET is required in release/profile builds (httplib bridge codec)");
    log(VuvaDarLogLevel::info, "VuvaDar", "Codec: enabled");
    libraryPath_ = path;
    bindings_ = std::move(bindings);
    codec_ = std::move(codec);
    installNativeLogListener();
    log(VuvaDarLogLevel::info, "VuvaDar", "Bindings initialized");
    log(VuvaDarLogLevel::info, "VuvaDar", "Native capabilities: " + bindings_->capabilitiesText());
    initialized_ = true;
  } catch (const std::exception& e) {
    dispose();
    codec_.reset();
    log(VuvaDarLogLevel::warning, "VuvaDar", QStringLiteral("Failed to initialize: ") + e.what());
    throw;
  }
}

void VuvaDarService::installNativeLogListener() {
  if (!bindings_) return;
  if (!bindings_->set_log_listener) {
    log(VuvaDarLogLevel::warning, "VUVADAR", "log listener is unavailable in current native library build");
    return;
  }
  if (!logReceiver_) {
    logReceiver_ = std::make_unique<QObject>();
    auto& r = route();
    std::lock_guard lock(r.mutex);
    r.receiver = logReceiver_.get();
    r.freeString = bindings_->free_string;
    r.handle = [this](const QString& text) {
      try {
        forwardNativeLogEvent(HttpDnsEvent::fromJsonString(text));
      } catch (const std::exception& e) {
        log(VuvaDarLogLevel::warning, "VUVADAR",
            "log listener parse failed: " + shell::sensitiveVuvaDarMessage(QString::fromUtf8(e.what())));
      }
    };
  }
  // The two self-test events arrive during this call: the route must be ready.
  bindings_->set_log_listener(&vuvaDarLogTrampoline);
  log(VuvaDarLogLevel::info, "VUVADAR", "native log listener installed");
}

void VuvaDarService::forwardNativeLogEvent(const HttpDnsEvent& event) {
  const QString tag = event.source.isEmpty() ? QStringLiteral("VUVADAR") : event.source;
  const QString message = shell::sensitiveVuvaDarMessage(redactCredentials(event.msg));
  const QString level = event.level.toLower();
  if (level == "error") {
    log(VuvaDarLogLevel::error, tag, message);
  } else if (level == "warning" || level == "warn") {
    log(VuvaDarLogLevel::warning, tag, message);
  } else {
    log(VuvaDarLogLevel::info, tag, message);
  }
}

void VuvaDarService::ensureInitialized() const {
  if (!initialized_ || !bindings_) throw state::StateError(kNotInitialized);
}

bool VuvaDarService::supportsHttpdnsConfig() const {
  return initialized_ && bindings_ && bindings_->set_httpdns_config != nullptr;
}

void VuvaDarService::dispose() {
  // Pending requests would hold the exit on blocked workers.
  if (bindings_ && bindings_->cancel_all) bindings_->cancel_all();
  if (bindings_ && bindings_->set_log_listener && logReceiver_) bindings_->set_log_listener(nullptr);
  if (logReceiver_) {
    auto& r = route();
    {
      std::lock_guard lock(r.mutex);
      if (r.receiver == logReceiver_.get()) {
        r.receiver = nullptr;
        r.handle = nullptr;
      }
    }
    // Deleting the receiver drops the events still queued to it.
    logReceiver_.reset();
  }
  bindings_.reset();
  initialized_ = false;
}

void VuvaDarService::disposeForExit() {
  // Calls not started yet never start; dispose cancels the running ones, which
  // get the library's own exit grace to come back. Called on the thread that
  // awaits the service's calls.
  constexpr int kDrainMs = 2000;
  constexpr int kRecancelMs = 20;
  workers_.clear();
  const std::shared_ptr<const VuvaDarBindings> lib = bindings_;
  dispose();
  // A worker that entered the library just after the cancellation is not among
  // those it ended: cancel again until every worker is back, so that none
  // returns into this process's code while it is being torn down.
  QDeadlineTimer drain(kDrainMs);
  while (!workers_.waitForDone(kRecancelMs) && !drain.hasExpired()) {
    if (lib && lib->cancel_all) lib->cancel_all();
  }
  // The answers they posted back resume their callers now: nothing is left
  // waiting on a call when the process ends.
  QCoreApplication::sendPostedEvents(threadReceiver(), QEvent::MetaCall);
}

std::optional<QString> VuvaDarService::resolveProxyUrl(const QUrl& uri) const {
  if (!proxyResolver_) return std::nullopt;
  const QString text = proxyResolver_(uri).trimmed();
  if (text.isEmpty() || text.compare("DIRECT", Qt::CaseInsensitive) == 0) return std::nullopt;
  QString proxy = text.startsWith("PROXY ", Qt::CaseInsensitive) ? "http://" + text.mid(6).trimmed() : text;
  // The library would look "localhost" up through its own resolvers (HTTPDNS
  // among them), which need not know it: the core's listener is on loopback.
  QUrl url(proxy);
  if (url.isValid() && url.host().compare("localhost", Qt::CaseInsensitive) == 0) {
    url.setHost(QStringLiteral("127.0.0.1"));
    proxy = url.toString();
  }
  return proxy;
}

QString chooseProxy(const QUrl& uri, bool coreStarted, int port, const VuvaDarLogSink& log) {
  if (uri.host() == "127.0.0.1") return QStringLiteral("DIRECT");
  const QString target = shell::SensitiveValue(redactCredentials(uri.toString())).toString();
  if (!coreStarted) {
    log(VuvaDarLogLevel::info, "ProxyResolver", "find " + target + " proxy:DIRECT reason: not started");
    return QStringLiteral("DIRECT");
  }
  if (port == 0) {
    log(VuvaDarLogLevel::info, "ProxyResolver", "find " + target + " proxy:DIRECT reason: port 0");
    return QStringLiteral("DIRECT");
  }
  log(VuvaDarLogLevel::info, "ProxyResolver", "find " + target + " proxy:" + QString::number(port));
  return "PROXY localhost:" + QString::number(port);
}

QCoro::Task<QByteArray> VuvaDarService::exchange(QByteArray json, Call call) {
  // The worker gets the bound exports and the sealed text, never the keys.
  const QByteArray sealed = codec_ ? codec_->sealUtf8(json) : json;
  PoolCall<QByteArray> blocking(workers_, [lib = bindings_, sealed, call] {
    return lib->takeUtf8(call == Call::request ? lib->request_sync(sealed.constData())
                                               : lib->download_to_file(sealed.constData()));
  });
  QByteArray answer = co_await std::move(blocking);
  if (!codec_) co_return answer;
  co_return codec_->openUtf8(std::move(answer));
}

QCoro::Task<VuvaDarHttpResponse> VuvaDarService::requestAsync(VuvaDarHttpRequest request) {
  ensureInitialized();
  try {
    if (!request.proxyUrl && proxyResolver_) request.proxyUrl = resolveProxyUrl(QUrl(request.url));
    log(VuvaDarLogLevel::info, "VUVADAR",
        "Async Request: " + request.method + " " + shell::SensitiveValue(redactCredentials(request.url)).toString());
    QByteArray json = request.toJsonUtf8();
    const QByteArray answer = co_await exchange(std::move(json), Call::request);
    auto response = VuvaDarHttpResponse::fromJsonUtf8(answer);
    if (response.statusCode == -1 || response.error)
      log(VuvaDarLogLevel::error, "VUVADAR", "Error: " + shell::sensitiveVuvaDarMessage(redactCredentials(response.error.value_or(""))));
    else
      log(VuvaDarLogLevel::info, "VUVADAR", "Response: " + QString::number(response.statusCode));
    co_return response;
  } catch (const std::exception& e) {
    const QString why = QString::fromUtf8(e.what());
    log(VuvaDarLogLevel::error, "VUVADAR", "Async request failed: " + shell::sensitiveVuvaDarMessage(redactCredentials(why)));
    co_return VuvaDarHttpResponse::failure(why);
  }
}

QCoro::Task<FileDownloadResponse> VuvaDarService::downloadToFile(FileDownloadRequest request) {
  ensureInitialized();
  try {
    if (!request.proxyUrl) request.proxyUrl = resolveProxyUrl(QUrl(request.url));
    log(VuvaDarLogLevel::info, "VUVADAR", "Download: " + shell::SensitiveValue(redactCredentials(request.url)).toString());
    QByteArray json = request.toJsonUtf8();
    const QByteArray answer = co_await exchange(std::move(json), Call::download);
    auto response = FileDownloadResponse::fromJsonUtf8(answer);
    if (response.statusCode == -1 || response.error)
      log(VuvaDarLogLevel::error, "VUVADAR",
          "Download error: " + shell::sensitiveVuvaDarMessage(redactCredentials(response.error.value_or(""))));
    else
      log(VuvaDarLogLevel::info, "VUVADAR",
          "Download response: " + QString::number(response.statusCode) + ", " +
              QString::number(response.bytesWritten) + " bytes");
    co_return response;
  } catch (const std::exception& e) {
    const QString why = QString::fromUtf8(e.what());
    log(VuvaDarLogLevel::error, "VUVADAR", "Download failed: " + shell::sensitiveVuvaDarMessage(redactCredentials(why)));
    co_return FileDownloadResponse::failure(why);
  }
}

QString VuvaDarService::encryptPayload(const QString& json) const { return codec_ ? codec_->seal(json) : json; }

QString VuvaDarService::decryptPayload(const QString& frame) const { return codec_ ? codec_->open(frame) : frame; }

}  // namespace qirvo::services
