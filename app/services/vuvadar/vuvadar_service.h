#pragma once
// The native HTTP library's service, start-up half: finds and binds the library,
// checks that its bridge codec agrees with ours, and carries the library's log
// events to the application's log on the UI thread.
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "app/services/vuvadar/vuvadar_bindings.h"
#include "app/services/vuvadar/vuvadar_bridge_codec.h"
#include "app/services/vuvadar/vuvadar_records.h"
#include "app/shell/startup/vuvadar_service.h"

namespace qirvo::services {

enum class VuvaDarLogLevel { info, warning, error };
// Where the service's own lines and the library's events go; the process-wide
// logger unless a test replaces it.
using VuvaDarLogSink = std::function<void(VuvaDarLogLevel, const QString& tag, const QString& message)>;
VuvaDarLogSink defaultVuvaDarLogSink();

// One log event of the library.
struct HttpDnsEvent {
  QString level;
  QString source;
  QString msg;
  // Throws std::runtime_error unless the text is an object whose `time`, `level`,
  // `source` and `msg` are texts or null.
  static HttpDnsEvent fromJsonString(const QString& text);
};

// The proxy rule of the application's own HTTP: loopback targets and a stopped
// core go direct, else the given port of the core ("PROXY localhost:<port>"),
// direct for port 0. The caller reads the core state and port anew per call.
QString chooseProxy(const QUrl& uri, bool coreStarted, int port, const VuvaDarLogSink& log);

class VuvaDarService final : public shell::VuvaDarService {
 public:
  explicit VuvaDarService(VuvaDarLogSink log = defaultVuvaDarLogSink());
  ~VuvaDarService() override;

  // Checks, binds and returns the initialized service; logs and rethrows failures.
  static QCoro::Task<std::shared_ptr<shell::VuvaDarService>> initialize(VuvaDarLogSink log = defaultVuvaDarLogSink());

  // Binds the library at `path` (resolved once by initialize); silent when done already.
  void initBindings(const QString& path);
  void installNativeLogListener();
  void forwardNativeLogEvent(const HttpDnsEvent& event);
  void ensureInitialized() const;
  bool supportsHttpdnsConfig() const;
  void dispose() override;
  void disposeForExit() override;

  bool initialized() const { return initialized_; }
  const QString& libraryPath() const { return libraryPath_; }
  const VuvaDarBindings* bindings() const { return bindings_.get(); }
  const std::optional<VuvaDarBridgeCodec>& codec() const { return codec_; }

  // One request or download through the library on a worker of the service's
  // pool; every failure is a record with status -1, only the initialization
  // check throws.
  QCoro::Task<VuvaDarHttpResponse> requestAsync(VuvaDarHttpRequest request);
  QCoro::Task<FileDownloadResponse> downloadToFile(FileDownloadRequest request);

  // Pushes an HTTPDNS configuration ("" switches HTTPDNS off) into the library.
  // The library builds its resolvers on a worker, one configuration at a time in
  // the order given; the answer is read on the calling thread, which must run an
  // event loop and keep the service until the apply ends. None when the library
  // has no HTTPDNS export. Sealing, the call and reading the answer may throw.
  QCoro::Task<std::optional<HttpdnsApplyResult>> applyHttpdnsConfig(QString config);

  // The proxy for a URI: none for no resolver, "", "DIRECT"; "PROXY h:p" ->
  // http://h:p, with "localhost" as 127.0.0.1.
  using ProxyResolver = std::function<QString(const QUrl&)>;
  void setProxyResolver(ProxyResolver resolver) { proxyResolver_ = std::move(resolver); }
  std::optional<QString> resolveProxyUrl(const QUrl& uri) const;

  static constexpr int kDefaultWorkerCount = 32;
  void setWorkerCount(int count) { workers_.setMaxThreadCount(count); }

  // Seal and open with the service's codec; without one, the text passes.
  QString encryptPayload(const QString& json) const;
  QString decryptPayload(const QString& frame) const;

 private:
  void log(VuvaDarLogLevel level, const QString& tag, const QString& message) const { log_(level, tag, message); }

  enum class Call { request, download };
  // Seals, runs the blocking call on a worker with its own binding, opens the
  // answer; UTF-8 in and out, as the library takes and gives its texts.
  QCoro::Task<QByteArray> exchange(QByteArray json, Call call);

  VuvaDarLogSink log_;
  ProxyResolver proxyResolver_;
  QThreadPool workers_;
  QString libraryPath_;
  // Shared with the workers: the library is never closed, so the bound exports
  // stay valid for as long as anyone holds them.
  std::shared_ptr<const VuvaDarBindings> bindings_;
  std::optional<VuvaDarBridgeCodec> codec_;
  std::unique_ptr<QObject> logReceiver_;  // lives on the UI thread; events are queued to it
  bool initialized_ = false;
};

}  // namespace qirvo::services
