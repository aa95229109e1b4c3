/*
 * Gathers events, breadcrumbs and log lines, decides by the options what is sent, and hands
 * envelopes to the transport. An event passes through prepareEvent(), eventEnvelope() and post();
 * log lines wait in the batch, whose due callback leads to flushLogs() and the same post().
 * Options, the started flag and the saved console writer share one mutex; the scope and the batch
 * have their own locks, which may be taken while it is held but not the other way round. Sending
 * coroutines hold a shared_ptr to the reporter, so one must own it, and start() must come before
 * anything is captured.
 */
#include "app/services/crash/crash_reporter.h"

#include <QUuid>

#include <algorithm>
#include <cmath>
#include <random>

#include "app/services/crash/crash_report_envelope.h"
#include "app/services/crash/crash_report_log_batch.h"
#include "app/services/crash/crash_reporting.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/state/async/clock.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/async/timer_factory.h"

namespace qirvo::shell {

namespace {

constexpr const char* kTruncatedSuffix = "… (truncated)";

// Id128 gives 32 hex digits without braces or dashes.
QString newEventId() { return QUuid::createUuid().toString(QUuid::Id128); }

bool isErrorLevel(const QString& level) {
  return level == QLatin1String("error") || level == QLatin1String("fatal");
}

// Both level lists run trace ... fatal.
bool atLeast(CrashReportLogLevel level, std::optional<AppLogLevel> minimum) {
  // Without a minimum every level passes. The casts compare two different enums by position, so
  // their orders must stay in step.
  return !minimum || static_cast<int>(level) >= static_cast<int>(*minimum);
}

// A negative setting becomes 0 first, since the cast alone would turn it into a huge limit.
std::size_t breadcrumbLimit(const CrashReporterOptions& options) {
  return static_cast<std::size_t>(std::max<std::int64_t>(options.maxBreadcrumbs, 0));
}

}  // namespace

// The limit counts characters and the suffix comes on top of it: with a limit of 3, "abc" stays as
// it is and "abcd" becomes "abc" plus the suffix. A negative limit acts as 0, which leaves only
// the suffix of a non-empty text.
QString cutCrashReportText(const QString& text, std::int64_t maxChars) {
  if (maxChars < 0) maxChars = 0;
  std::int64_t count = 0;
  qsizetype i = 0;
  while (i < text.size()) {
    if (count == maxChars) return text.left(i) + QString::fromUtf8(kTruncatedSuffix);
    // A surrogate pair counts as one character and is never split; an unpaired half counts as one
    // by itself.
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

// A single NaN or infinite edge is enough to unmask one of the four listed kinds. Missing bounds
// and the kind "other" keep the default masking.
ReplayMaskDecision finiteReplayMaskBounds(ReplayComponentKind kind, const std::optional<ScreenRect>& screenRect) {
  if (kind == ReplayComponentKind::other || !screenRect) return ReplayMaskDecision::defaultMasking;
  for (double v : {screenRect->left, screenRect->top, screenRect->right, screenRect->bottom}) {
    if (!std::isfinite(v)) return ReplayMaskDecision::unmasked;
  }
  return ReplayMaskDecision::defaultMasking;
}

// Case and surrounding spaces do not matter, so " Warning " gives warning. Empty or unknown text
// gives no level, which atLeast() treats as no minimum.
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
    // Trace shares the name of debug, so the two cannot be told apart in a breadcrumb.
    case AppLogLevel::debug:
    case AppLogLevel::trace: return QStringLiteral("debug");
  }
  return QStringLiteral("info");
}

CrashReporter::CrashReporter(CrashReporterSettings settings)
    : settings_(std::move(settings)), timers_(settings_.timers), clock_(settings_.clock) {
  // The fallbacks must be in place before the log batch and the transport are built below, because
  // both receive timers_.
  if (!timers_) timers_ = std::make_shared<async::SystemTimerFactory>();
  if (!clock_) clock_ = std::make_shared<async::SystemClock>();
  if (!settings_.recentLogs) settings_.recentLogs = &recentLogBuffer();
  if (!settings_.random) {
    auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
    auto mutex = std::make_shared<std::mutex>();
    // Events may be captured on several threads and the engine changes with each draw, hence the
    // lock. Both are shared pointers so that copies of this function use the same engine.
    settings_.random = [engine, mutex] {
      std::lock_guard lock(*mutex);
      return std::uniform_real_distribution<double>(0.0, 1.0)(*engine);
    };
  }
  logs_ = std::make_unique<CrashReportLogBatch>(timers_, settings_.logBatchDelay, settings_.logBatchSize,
                                                [this] { logsDue(); });
  transport_ = std::make_unique<CrashReportTransport>(timers_, settings_.deliveryTimeout);
}

CrashReporter::~CrashReporter() { close(); }

void CrashReporter::start(CrashReporterOptions options) {
  {
    std::lock_guard lock(mutex_);
    options_ = std::move(options);
    // A repeated start only replaces the options. Without this return the console would be wrapped
    // twice and each printed text recorded twice.
    if (started_) return;
    started_ = true;
  }
  if (!settings_.wrapConsole) return;
  // The wrapper may run before replaceDebugPrint hands back the function it
  // replaced; until then it prints plainly.
  auto previous = std::make_shared<std::optional<ConsoleWrite>>();
  // The old writer and its lock are shared with the wrapper instead of living in the reporter, so
  // the wrapper can still print once the reporter is gone.
  auto previousMutex = std::make_shared<std::mutex>();
  // The console hook holds the wrapper, so a strong reference there would keep the reporter alive
  // and its destructor from calling close().
  std::weak_ptr<CrashReporter> weak = weak_from_this();
  ConsoleWrite old = replaceDebugPrint([weak, previous, previousMutex](const QByteArray& text) {
    std::optional<ConsoleWrite> write;
    {
      std::lock_guard lock(*previousMutex);
      // Copied out so that the write itself runs without the lock.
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
    // captureLog() checks started_ and adds its line under the same mutex, so no line can slip in
    // between the stop and this clear.
    logs_->clear();
    // Emptying the saved writer lets close() run twice, as when the destructor follows an explicit
    // call: the second run restores nothing.
    console = std::exchange(previousConsole_, std::nullopt);
  }
  if (console) replaceDebugPrint(std::move(*console));
}

CrashReporterOptions CrashReporter::options() const {
  std::lock_guard lock(mutex_);
  return options_;
}

// The change runs under the lock, so other threads see the options either before it or after it,
// never half changed.
void CrashReporter::updateOptions(const std::function<void(CrashReporterOptions&)>& change) {
  std::lock_guard lock(mutex_);
  change(options_);
  // A lowered limit takes effect now instead of at the next breadcrumb.
  scope_.keepBreadcrumbs(breadcrumbLimit(options_));
}

void CrashReporter::setUser(const QString& id) { scope_.setUser(id); }

void CrashReporter::setTag(const QString& key, const QString& value) { scope_.setTag(key, value); }

void CrashReporter::setLogAttribute(const QString& key, const QString& value) { scope_.setLogAttribute(key, value); }

std::vector<std::pair<QString, QString>> CrashReporter::tags() const { return scope_.tags(); }

QString CrashReporter::userId() const { return scope_.userId(); }

std::vector<std::pair<QString, QString>> CrashReporter::logAttributes() const { return scope_.logAttributes(); }

void CrashReporter::addBreadcrumb(CrashReportBreadcrumb breadcrumb) {
  std::lock_guard lock(mutex_);
  // The two limits differ in role: the one in config only switches breadcrumbs off at 0, while
  // options_.maxBreadcrumbs sets the size of the ring.
  if (!started_ || !options_.config.enabled || options_.config.maxBreadcrumbs == 0 || options_.maxBreadcrumbs <= 0)
    return;
  breadcrumb.message = cutCrashReportText(breadcrumb.message, options_.config.maxLogLength);
  scope_.addBreadcrumb(std::move(breadcrumb), breadcrumbLimit(options_));
}

std::vector<CrashReportBreadcrumb> CrashReporter::breadcrumbs() const { return scope_.breadcrumbs(); }

bool CrashReporter::acceptsTransaction() const {
  std::lock_guard lock(mutex_);
  // Needs the config switch as well, whereas isEnabled() reports only that the reporter is between
  // start() and close().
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

// Runs on whichever thread printed. Nothing on this path may print through the console hook, or it
// would come straight back here.
void CrashReporter::consolePrinted(const QByteArray& utf8Text) {
  CrashReportBreadcrumb crumb;
  crumb.time = now();
  crumb.message = QString::fromUtf8(utf8Text);
  crumb.category = QStringLiteral("console");
  crumb.type = QStringLiteral("debug");
  addBreadcrumb(std::move(crumb));
}

// Gives nothing when the reporter is stopped, disabled or the event is sampled out. Otherwise the
// event returned has an id and a time.
std::optional<CrashReportEvent> CrashReporter::prepareEvent(CrashReportEvent event) {
  CrashReporterOptions options;
  {
    std::lock_guard lock(mutex_);
    if (!started_ || !options_.config.enabled) return std::nullopt;
    // The rest of this method works from one copy, so a concurrent updateOptions() cannot mix old
    // and new settings within it.
    options = options_;
    scope_.applyTo(event, breadcrumbLimit(options));
  }
  const CrashReportRuntimeConfig& config = options.config;
  if (event.eventId.isEmpty()) event.eventId = newEventId();
  if (!event.time) event.time = now();

  // The built-in generator draws from 0 up to but not including 1, so a rate of 1 keeps every
  // event and a rate of 0 keeps none. Written as a negated comparison, the test also drops the
  // event when the rate is NaN.
  if (!(draw() < options.sampleRate)) return std::nullopt;

  // The event filter: errors carry what the app logged just before.
  if (isErrorLevel(event.level) || !event.exceptions.empty()) {
    const std::optional<AppLogLevel> minimum = crashReportMinimumLevel(config.logLevelMin);
    // With a config limit of 100 and 30 breadcrumbs already on the event, up to 70 log lines are
    // added; at zero or below none are.
    const std::int64_t room = config.maxBreadcrumbs - static_cast<std::int64_t>(event.breadcrumbs.size());
    if (room > 0) {
      // All log breadcrumbs share this one time, which is that of the capture and not of the
      // logging.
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
    // Unlike the breadcrumbs, the attachment ignores the minimum level and the remaining room, but
    // it leaves out entries that have no level.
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

  // Done last so that the log attachment is measured too. One exactly at the limit stays; a larger
  // one is dropped whole, not cut.
  std::erase_if(event.attachments, [&](const CrashReportAttachment& a) {
    return a.bytes.size() > options.maxAttachmentBytes;
  });
  return event;
}

QByteArray CrashReporter::eventEnvelope(const CrashReportEvent& prepared) {
  const CrashReporterOptions options = this->options();
  CrashEnvelope envelope(prepared.eventId, options.dsn, now());
  envelope.addJsonItem("event", crashReportEventJson(prepared, options.release, options.dist, now()));
  for (const auto& a : prepared.attachments) envelope.addAttachment(a);
  return envelope.bytes();
}

// Returns before anything is sent, so an id here means the event was queued, not that the service
// accepted it. deliverEvent() is the variant that waits for the answer.
QString CrashReporter::captureEvent(const CrashReportEvent& event) {
  std::optional<CrashReportEvent> prepared = prepareEvent(event);
  if (!prepared) return QString::fromLatin1(kEmptyCrashEventId);
  const QString id = prepared->eventId;
  QByteArray bytes = eventEnvelope(*prepared);
  std::weak_ptr<CrashReporter> weak = weak_from_this();
  // The envelope is already built on the caller's thread; queuing moves the network work to the
  // reporter's thread, where the transport lives.
  QMetaObject::invokeMethod(
      this,
      [weak, bytes] {
        // The strong reference is passed on to the coroutine and keeps the reporter alive while it
        // sends. If the last owner has let go by now, the event is dropped.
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
  // Keeps the reporter alive while this coroutine is suspended, even if the caller releases its
  // own reference.
  std::shared_ptr<CrashReporter> self = shared_from_this();
  std::optional<CrashReportEvent> prepared = prepareEvent(std::move(event));
  if (!prepared) co_return QString::fromLatin1(kEmptyCrashEventId);
  const QString id = prepared->eventId;
  QCoro::Task<bool> sending = post(eventEnvelope(*prepared));
  const bool accepted = co_await sending;
  // A refused or failed delivery gives the same empty id as an event that was filtered out, so
  // callers cannot tell the two apart.
  co_return accepted ? id : QString::fromLatin1(kEmptyCrashEventId);
}

QCoro::Task<QString> CrashReporter::sendCrashRecord(CrashRecord record, QString error, QString stackTrace,
                                                    bool recovered) {
  std::shared_ptr<CrashReporter> self = shared_from_this();
  const CrashReportRuntimeConfig config = runtimeConfig();
  // prepareEvent() does not look at the upload switch, so it is tested here. A record that passes
  // still goes through the sampling there.
  if (!isEnabled() || !config.enabled || !config.crashLogUploadEnabled)
    co_return QString::fromLatin1(kEmptyCrashEventId);
  CrashReportEvent event = crashRecordEvent(record, error, stackTrace, recovered, now());
  QCoro::Task<QString> delivering = deliverEvent(std::move(event));
  const QString id = co_await delivering;
  co_return QString(id);
}

void CrashReporter::captureLog(const CrashReportLogRecord& record) {
  std::lock_guard lock(mutex_);
  if (!started_ || !options_.enableLogs || !options_.config.enabled) return;
  // With a minimum of "warn", an info line stops here and an error line goes on.
  if (!atLeast(record.level, crashReportMinimumLevel(options_.config.logLevelMin))) return;
  CrashReportLogRecord kept = record;
  kept.body = cutCrashReportText(record.body, options_.config.maxLogLength);
  // Called with mutex_ held, which works because the batch posts its due callback instead of
  // running it inside add().
  logs_->add(std::move(kept), now());
}

void CrashReporter::logsDue() {
  // Runs on this thread, from the batch this reporter owns.
  std::shared_ptr<CrashReporter> self = weak_from_this().lock();
  // With no shared_ptr left, as during destruction, lock() gives null, where the
  // shared_from_this() in flushLogs() would throw.
  if (!self) return;
  async::spawnGuarded(
      [self]() -> QCoro::Task<> {
        QCoro::Task<bool> flushing = self->flushLogs();
        co_await flushing;
      },
      "CrashReporter.flushLogs");
}

QCoro::Task<bool> CrashReporter::flushLogs() {
  std::shared_ptr<CrashReporter> self = shared_from_this();
  // The lines leave the batch before the wait, so a second flush cannot send them again and lines
  // logged meanwhile form a new batch. They are not put back if delivery fails.
  std::vector<CrashReportPendingLog> logs = logs_->take();
  // An empty batch counts as success; this happens when clear() ran after the flush had been asked
  // for.
  if (logs.empty()) co_return true;
  const CrashReporterOptions options = this->options();
  QCoro::Task<bool> sending =
      post(crashReportLogEnvelope(logs, options.dsn, options.release, scope_.logAttributes(), now()));
  const bool accepted = co_await sending;
  co_return accepted;
}

QCoro::Task<bool> CrashReporter::post(QByteArray envelope) {
  std::shared_ptr<CrashReporter> self = shared_from_this();
  // Parsed anew for each post, so a DSN changed through updateOptions() applies to the next
  // envelope. One that does not parse gives false without touching the network.
  const std::optional<CrashReportDsn> dsn = CrashReportDsn::parse(options().dsn);
  if (!dsn) co_return false;
  QCoro::Task<bool> sending = transport_->post(*dsn, std::move(envelope));
  const bool accepted = co_await sending;
  co_return accepted;
}

}  // namespace qirvo::shell
