#include "app/shell/crash/crash_reporter.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <random>

#include "app/platform/test_seams.h"
#include "app/services/models/random_placeholders.h"
#include "app/shell/crash/crash_report_envelope.h"
#include "app/shell/crash/crash_reporting.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/state/async/clock.h"
#include "app/state/async/completer.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/async/timer_factory.h"
#include "qirvo/build_secrets.h"

namespace qirvo::shell {

namespace {

constexpr const char* kTruncatedSuffix = "… (truncated)";

QString newEventId() { return QUuid::createUuid().toString(QUuid::Id128); }

bool isErrorLevel(const QString& level) {
  return level == QLatin1String("error") || level == QLatin1String("fatal");
}

const char* logLevelName(CrashReportLogLevel level) {
  switch (level) {
    case CrashReportLogLevel::trace: return "trace";
    case CrashReportLogLevel::debug: return "debug";
    case CrashReportLogLevel::info: return "info";
    case CrashReportLogLevel::warn: return "warn";
    case CrashReportLogLevel::error: return "error";
    case CrashReportLogLevel::fatal: return "fatal";
  }
  return "info";
}

// Both level lists run trace ... fatal.
bool atLeast(CrashReportLogLevel level, std::optional<AppLogLevel> minimum) {
  return !minimum || static_cast<int>(level) >= static_cast<int>(*minimum);
}

}  // namespace

std::optional<CrashReportDsn> CrashReportDsn::parse(const QString& text) {
  const QUrl url(text.trimmed(), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty() || url.userName().isEmpty()) return std::nullopt;
  if (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")) return std::nullopt;
  QString path = url.path();
  while (path.endsWith(QLatin1Char('/'))) path.chop(1);
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  if (slash != 0) return std::nullopt;  // one path segment: the project
  CrashReportDsn dsn;
  dsn.scheme = url.scheme();
  dsn.publicKey = url.userName();
  dsn.host = url.host();
  dsn.port = url.port();
  dsn.projectId = path.mid(1);
  if (dsn.projectId.isEmpty()) return std::nullopt;
  return dsn;
}

QString CrashReportDsn::text() const {
  const QString portText = port >= 0 ? QLatin1Char(':') + QString::number(port) : QString();
  return scheme + QStringLiteral("://") + publicKey + QLatin1Char('@') + host + portText + QLatin1Char('/') +
         projectId;
}

QUrl CrashReportDsn::envelopeUrl() const {
  QUrl url;
  url.setScheme(scheme);
  url.setHost(host);
  if (port >= 0) url.setPort(port);
  url.setPath(QStringLiteral("/api/") + projectId + QStringLiteral("/envelope/"));
  return url;
}

QByteArray CrashReportDsn::authHeader() const {
  return "Sentry sentry_version=7, sentry_client=qirvo.crash/" + QByteArray::fromStdString(std::string(build::appVersion())) +
         ", sentry_key=" + publicKey.toUtf8();
}

QString crashReportDsn() {
  // The first label changes with every process, so a blocked host name does
  // not block the next run too.
  static const QString dsn = [] {
    if (const std::optional<QString> seam = platform::testSeam(kCrashReportDsnVariable)) return *seam;
    const std::string host =
        services::expandRandomPlaceholders("__RANDOM_STRING_8__." + std::string(build::crashReportDomain()));
    return QStringLiteral("https://") + QString::fromUtf8(build::crashReportKey().data()) + QLatin1Char('@') +
           QString::fromStdString(host) + QStringLiteral("/2");
  }();
  return dsn;
}

QString cutCrashReportText(const QString& text, std::int64_t maxChars) {
  if (maxChars < 0) maxChars = 0;
  std::int64_t count = 0;
  qsizetype i = 0;
  while (i < text.size()) {
    if (count == maxChars) return text.left(i) + QString::fromUtf8(kTruncatedSuffix);
    const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
    i += pair ? 2 : 1;
    ++count;
  }
  return text;
}

ReplayMaskRule finiteReplayMaskBoundsRule() {
  return {QStringLiteral("FiniteReplayMaskBounds"),
          QStringLiteral("Skip replay masks whose render bounds are not drawable."),
          {ReplayComponentKind::plainText, ReplayComponentKind::richText, ReplayComponentKind::editableText,
           ReplayComponentKind::image}};
}

ReplayMaskDecision finiteReplayMaskBounds(ReplayComponentKind kind, const std::optional<ScreenRect>& screenRect) {
  if (kind == ReplayComponentKind::other || !screenRect) return ReplayMaskDecision::defaultMasking;
  for (double v : {screenRect->left, screenRect->top, screenRect->right, screenRect->bottom}) {
    if (!std::isfinite(v)) return ReplayMaskDecision::unmasked;
  }
  return ReplayMaskDecision::defaultMasking;
}

std::optional<AppLogLevel> crashReportMinimumLevel(const QString& logLevelMin) {
  const QString level = logLevelMin.trimmed().toLower();
  if (level == QLatin1String("trace")) return AppLogLevel::trace;
  if (level == QLatin1String("debug")) return AppLogLevel::debug;
  if (level == QLatin1String("info")) return AppLogLevel::info;
  if (level == QLatin1String("warn") || level == QLatin1String("warning")) return AppLogLevel::warning;
  if (level == QLatin1String("error")) return AppLogLevel::error;
  if (level == QLatin1String("fatal")) return AppLogLevel::fatal;
  return std::nullopt;
}

QString crashReportLevelName(AppLogLevel level) {
  switch (level) {
    case AppLogLevel::fatal: return QStringLiteral("fatal");
    case AppLogLevel::error: return QStringLiteral("error");
    case AppLogLevel::warning: return QStringLiteral("warning");
    case AppLogLevel::info: return QStringLiteral("info");
    case AppLogLevel::debug:
    case AppLogLevel::trace: return QStringLiteral("debug");
  }
  return QStringLiteral("info");
}

CrashReporter::CrashReporter(CrashReporterSettings settings)
    : settings_(std::move(settings)), timers_(settings_.timers), clock_(settings_.clock) {
  if (!timers_) timers_ = std::make_shared<async::SystemTimerFactory>();
  if (!clock_) clock_ = std::make_shared<async::SystemClock>();
  if (!settings_.recentLogs) settings_.recentLogs = &recentLogBuffer();
  if (!settings_.random) {
    auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
    auto mutex = std::make_shared<std::mutex>();
    settings_.random = [engine, mutex] {
      std::lock_guard lock(*mutex);
      return std::uniform_real_distribution<double>(0.0, 1.0)(*engine);
    };
  }
}

CrashReporter::~CrashReporter() { close(); }

void CrashReporter::start(CrashReporterOptions options) {
  std::optional<ConsoleWrite> toWrap;
  {
    std::lock_guard lock(mutex_);
    options_ = std::move(options);
    if (started_) return;
    started_ = true;
  }
  if (!settings_.wrapConsole) return;
  // The wrapper may run before replaceDebugPrint hands back the function it
  // replaced; until then it prints plainly.
  auto previous = std::make_shared<std::optional<ConsoleWrite>>();
  auto previousMutex = std::make_shared<std::mutex>();
  std::weak_ptr<CrashReporter> weak = weak_from_this();
  ConsoleWrite old = replaceDebugPrint([weak, previous, previousMutex](const QByteArray& text) {
    std::optional<ConsoleWrite> write;
    {
      std::lock_guard lock(*previousMutex);
      write = *previous;
    }
    if (write && *write) (*write)(text);
    else plainConsolePrint(text);
    if (auto self = weak.lock()) self->consolePrinted(text);
  });
  {
    std::lock_guard lock(*previousMutex);
    *previous = old;
  }
  std::lock_guard lock(mutex_);
  previousConsole_ = std::move(old);
}

void CrashReporter::close() {
  std::optional<ConsoleWrite> console;
  {
    std::lock_guard lock(mutex_);
    started_ = false;
    pendingLogs_.clear();
    logFlushArmed_ = false;
    logFlushNowPosted_ = false;
    console = std::exchange(previousConsole_, std::nullopt);
  }
  if (console) replaceDebugPrint(std::move(*console));
}

CrashReporterOptions CrashReporter::options() const {
  std::lock_guard lock(mutex_);
  return options_;
}

void CrashReporter::updateOptions(const std::function<void(CrashReporterOptions&)>& change) {
  std::lock_guard lock(mutex_);
  change(options_);
  while (breadcrumbs_.size() > static_cast<std::size_t>(std::max<std::int64_t>(options_.maxBreadcrumbs, 0)))
    breadcrumbs_.pop_front();
}

void CrashReporter::setUser(const QString& id) {
  std::lock_guard lock(mutex_);
  userId_ = id;
}

namespace {
void setPair(std::vector<std::pair<QString, QString>>& list, const QString& key, const QString& value) {
  for (auto& [k, v] : list) {
    if (k == key) {
      v = value;
      return;
    }
  }
  list.emplace_back(key, value);
}
}  // namespace

void CrashReporter::setTag(const QString& key, const QString& value) {
  std::lock_guard lock(mutex_);
  setPair(tags_, key, value);
}

void CrashReporter::setLogAttribute(const QString& key, const QString& value) {
  std::lock_guard lock(mutex_);
  setPair(logAttributes_, key, value);
}

std::vector<std::pair<QString, QString>> CrashReporter::tags() const {
  std::lock_guard lock(mutex_);
  return tags_;
}

QString CrashReporter::userId() const {
  std::lock_guard lock(mutex_);
  return userId_;
}

std::vector<std::pair<QString, QString>> CrashReporter::logAttributes() const {
  std::lock_guard lock(mutex_);
  return logAttributes_;
}

void CrashReporter::addBreadcrumb(CrashReportBreadcrumb breadcrumb) {
  std::lock_guard lock(mutex_);
  if (!started_ || !options_.config.enabled || options_.config.maxBreadcrumbs == 0 || options_.maxBreadcrumbs <= 0)
    return;
  breadcrumb.message = cutCrashReportText(breadcrumb.message, options_.config.maxLogLength);
  breadcrumbs_.push_back(std::move(breadcrumb));
  while (breadcrumbs_.size() > static_cast<std::size_t>(options_.maxBreadcrumbs)) breadcrumbs_.pop_front();
}

std::vector<CrashReportBreadcrumb> CrashReporter::breadcrumbs() const {
  std::lock_guard lock(mutex_);
  return {breadcrumbs_.begin(), breadcrumbs_.end()};
}

bool CrashReporter::acceptsTransaction() const {
  std::lock_guard lock(mutex_);
  return started_ && options_.config.enabled;
}

bool CrashReporter::isEnabled() const {
  std::lock_guard lock(mutex_);
  return started_;
}

CrashReportRuntimeConfig CrashReporter::runtimeConfig() const {
  std::lock_guard lock(mutex_);
  return options_.config;
}

std::chrono::system_clock::time_point CrashReporter::now() const { return clock_->wallNow(); }

double CrashReporter::draw() { return settings_.random(); }

void CrashReporter::consolePrinted(const QByteArray& utf8Text) {
  CrashReportBreadcrumb crumb;
  crumb.time = now();
  crumb.message = QString::fromUtf8(utf8Text);
  crumb.category = QStringLiteral("console");
  crumb.type = QStringLiteral("debug");
  addBreadcrumb(std::move(crumb));
}

std::optional<CrashReportEvent> CrashReporter::prepareEvent(CrashReportEvent event) {
  CrashReporterOptions options;
  std::vector<std::pair<QString, QString>> tags;
  std::vector<CrashReportBreadcrumb> scopeCrumbs;
  QString user;
  {
    std::lock_guard lock(mutex_);
    if (!started_ || !options_.config.enabled) return std::nullopt;
    options = options_;
    tags = tags_;
    scopeCrumbs.assign(breadcrumbs_.begin(), breadcrumbs_.end());
    user = userId_;
  }
  const CrashReportRuntimeConfig& config = options.config;
  if (event.eventId.isEmpty()) event.eventId = newEventId();
  if (!event.time) event.time = now();
  for (const auto& [k, v] : event.tags) setPair(tags, k, v);
  event.tags = std::move(tags);
  if (event.userId.isEmpty()) event.userId = user;
  scopeCrumbs.insert(scopeCrumbs.end(), event.breadcrumbs.begin(), event.breadcrumbs.end());
  const auto keep = static_cast<std::size_t>(std::max<std::int64_t>(options.maxBreadcrumbs, 0));
  if (scopeCrumbs.size() > keep) scopeCrumbs.erase(scopeCrumbs.begin(), scopeCrumbs.end() - keep);
  event.breadcrumbs = std::move(scopeCrumbs);

  if (!(draw() < options.sampleRate)) return std::nullopt;

  // The event filter: errors carry what the app logged just before.
  if (isErrorLevel(event.level) || !event.exceptions.empty()) {
    const std::optional<AppLogLevel> minimum = crashReportMinimumLevel(config.logLevelMin);
    const std::int64_t room = config.maxBreadcrumbs - static_cast<std::int64_t>(event.breadcrumbs.size());
    if (room > 0) {
      const auto at = now();
      for (const LogEntry& entry : settings_.recentLogs->recent(static_cast<int>(std::min<std::int64_t>(room, INT32_MAX)), minimum)) {
        CrashReportBreadcrumb crumb;
        crumb.time = at;
        crumb.message = cutCrashReportText(entry.text, config.maxLogLength);
        crumb.category = QStringLiteral("app.log");
        crumb.type = QStringLiteral("debug");
        crumb.level = crashReportLevelName(entry.level.value_or(AppLogLevel::info));
        event.breadcrumbs.push_back(std::move(crumb));
      }
    }
    QStringList lines;
    for (const LogEntry& entry : settings_.recentLogs->entries()) {
      if (entry.level) lines << entry.text;
    }
    if (!lines.isEmpty()) {
      CrashReportAttachment logs;
      logs.fileName = QStringLiteral("recent-logs.txt");
      logs.bytes = lines.join(QLatin1Char('\n')).toUtf8();
      logs.contentType = QStringLiteral("text/plain");
      event.attachments.push_back(std::move(logs));
    }
  }

  std::erase_if(event.attachments, [&](const CrashReportAttachment& a) {
    return a.bytes.size() > options.maxAttachmentBytes;
  });
  return event;
}

QString CrashReporter::captureEvent(const CrashReportEvent& event) {
  std::optional<CrashReportEvent> prepared = prepareEvent(event);
  if (!prepared) return QString::fromLatin1(kEmptyCrashEventId);
  const QString id = prepared->eventId;
  const CrashReporterOptions options = this->options();
  CrashEnvelope envelope(id, options.dsn, now());
  envelope.addJsonItem("event", crashReportEventJson(*prepared, options.release, options.dist, now()));
  for (const auto& a : prepared->attachments) envelope.addAttachment(a);
  QByteArray bytes = envelope.bytes();
  std::weak_ptr<CrashReporter> weak = weak_from_this();
  QMetaObject::invokeMethod(
      this,
      [weak, bytes] {
        auto self = weak.lock();
        if (!self) return;
        async::spawnGuarded(
            [self, bytes]() -> QCoro::Task<> {
              QCoro::Task<bool> sending = self->post(bytes);
              co_await sending;
            },
            "CrashReporter.captureEvent");
      },
      Qt::QueuedConnection);
  return id;
}

QCoro::Task<QString> CrashReporter::deliverEvent(CrashReportEvent event) {
  std::shared_ptr<CrashReporter> self = shared_from_this();
  std::optional<CrashReportEvent> prepared = prepareEvent(std::move(event));
  if (!prepared) co_return QString::fromLatin1(kEmptyCrashEventId);
  const QString id = prepared->eventId;
  const CrashReporterOptions options = this->options();
  CrashEnvelope envelope(id, options.dsn, now());
  envelope.addJsonItem("event", crashReportEventJson(*prepared, options.release, options.dist, now()));
  for (const auto& a : prepared->attachments) envelope.addAttachment(a);
  QCoro::Task<bool> sending = post(envelope.bytes());
  const bool accepted = co_await sending;
  co_return accepted ? id : QString::fromLatin1(kEmptyCrashEventId);
}

QCoro::Task<QString> CrashReporter::sendCrashRecord(CrashRecord record, QString error, QString stackTrace,
                                                    bool recovered) {
  std::shared_ptr<CrashReporter> self = shared_from_this();
  const CrashReportRuntimeConfig config = runtimeConfig();
  if (!isEnabled() || !config.enabled || !config.crashLogUploadEnabled)
    co_return QString::fromLatin1(kEmptyCrashEventId);
  CrashReportEvent event = crashRecordEvent(record, error, stackTrace, recovered, now());
  QCoro::Task<QString> delivering = deliverEvent(std::move(event));
  const QString id = co_await delivering;
  co_return QString(id);
}

void CrashReporter::captureLog(const CrashReportLogRecord& record) {
  bool first = false;
  bool full = false;
  {
    std::lock_guard lock(mutex_);
    if (!started_ || !options_.enableLogs || !options_.config.enabled) return;
    if (!atLeast(record.level, crashReportMinimumLevel(options_.config.logLevelMin))) return;
    CrashReportLogRecord kept = record;
    kept.body = cutCrashReportText(record.body, options_.config.maxLogLength);
    pendingLogs_.push_back({std::move(kept), now()});
    // While the service is slow the oldest lines give way, so memory stays bounded.
    const std::size_t cap = std::max<std::size_t>(settings_.logBatchSize, 1) * 10;
    if (pendingLogs_.size() > cap) pendingLogs_.erase(pendingLogs_.begin(), pendingLogs_.end() - cap);
    first = !std::exchange(logFlushArmed_, true);
    full = pendingLogs_.size() >= settings_.logBatchSize && !std::exchange(logFlushNowPosted_, true);
  }
  if (full || first) scheduleLogFlush(full);
}

void CrashReporter::scheduleLogFlush(bool now) {
  std::weak_ptr<CrashReporter> weak = weak_from_this();
  auto flush = [weak] {
    auto self = weak.lock();
    if (!self) return;
    async::spawnGuarded(
        [self]() -> QCoro::Task<> {
          QCoro::Task<bool> flushing = self->flushLogs();
          co_await flushing;
        },
        "CrashReporter.flushLogs");
  };
  QMetaObject::invokeMethod(
      this,
      [this, weak, now, flush] {
        auto self = weak.lock();
        if (!self) return;
        if (now) {
          flush();
        } else if (!logTimer_) {
          logTimer_ = timers_->singleShot(settings_.logBatchDelay, flush);
        }
      },
      Qt::QueuedConnection);
}

QByteArray CrashReporter::logEnvelope(const std::vector<PendingLog>& logs) const {
  const CrashReporterOptions options = this->options();
  const std::vector<std::pair<QString, QString>> attributes = logAttributes();
  static const std::string traceId = newEventId().toStdString();
  records::Json items = records::Json::array();
  for (const PendingLog& log : logs) {
    records::Json attrs = records::Json::object();
    if (!options.release.isEmpty()) attrs["sentry.release"] = {{"value", options.release.toStdString()}, {"type", "string"}};
    for (const auto& [k, v] : attributes) attrs[k.toStdString()] = {{"value", v.toStdString()}, {"type", "string"}};
    for (const auto& [k, v] : log.record.integerAttributes) attrs[k.toStdString()] = {{"value", v}, {"type", "integer"}};
    items.push_back({{"timestamp", crashReportEpochSeconds(log.time)},
                     {"trace_id", traceId},
                     {"level", logLevelName(log.record.level)},
                     {"body", log.record.body.toStdString()},
                     {"attributes", std::move(attrs)}});
  }
  CrashEnvelope envelope(QString(), options.dsn, now());
  const auto count = items.size();
  envelope.addJsonItem("log", {{"items", std::move(items)}},
                       {{"item_count", count}, {"content_type", "application/vnd.sentry.items.log+json"}});
  return envelope.bytes();
}

QCoro::Task<bool> CrashReporter::flushLogs() {
  std::shared_ptr<CrashReporter> self = shared_from_this();
  logTimer_.reset();
  std::vector<PendingLog> logs;
  {
    std::lock_guard lock(mutex_);
    logs = std::exchange(pendingLogs_, {});
    logFlushArmed_ = false;
    logFlushNowPosted_ = false;
  }
  if (logs.empty()) co_return true;
  QCoro::Task<bool> sending = post(logEnvelope(logs));
  const bool accepted = co_await sending;
  co_return accepted;
}

QCoro::Task<bool> CrashReporter::post(QByteArray envelope) {
  std::shared_ptr<CrashReporter> self = shared_from_this();
  const std::optional<CrashReportDsn> dsn = CrashReportDsn::parse(options().dsn);
  if (!dsn) co_return false;
  if (!network_) network_ = std::make_unique<QNetworkAccessManager>();
  QNetworkRequest request(dsn->envelopeUrl());
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-sentry-envelope"));
  request.setRawHeader("X-Sentry-Auth", dsn->authHeader());
  QNetworkReply* reply = network_->post(request, envelope);
  async::Completer<bool> done;
  QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done]() mutable {
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    done.complete(reply->error() == QNetworkReply::NoError && status >= 200 && status < 300);
  });
  std::unique_ptr<async::Timer> limit =
      timers_->singleShot(settings_.deliveryTimeout, [done]() mutable { done.complete(false); });
  async::Future<bool> answer = done.future();
  const bool accepted = co_await answer;
  limit.reset();
  reply->disconnect();
  if (!reply->isFinished()) reply->abort();
  reply->deleteLater();
  co_return accepted;
}

}  // namespace qirvo::shell
