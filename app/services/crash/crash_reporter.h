#pragma once
// Our client of the hosted crash-reporting service: the filters that run before
// anything is sent, sampling, and the parts it is made of: the scope
// (CrashReportScope), the batches of structured logs (CrashReportLogBatch) and
// the delivery of envelopes (CrashReportTransport) to the endpoint its DSN names.
//
//   auto reporter = std::make_shared<CrashReporter>(CrashReporterSettings{});
//   reporter->start(options);            // options from crashReportOptions
//   reporter->captureEvent(event);       // the id; delivery goes on behind
//   QString id = co_await reporter->sendCrashRecord(record, error, stack, true);
//
// Lives on the thread that creates it (the UI thread): network work, timers and
// the delivery coroutines run there. captureLog, addBreadcrumb and captureEvent
// may be called from any thread.
#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "app/services/crash/crash_report_scope.h"
#include "app/services/crash/crash_report_transport.h"
#include "app/shell/crash/crash_event_reporter.h"
#include "app/shell/crash/crash_report_runtime_config.h"
#include "app/shell/logging/console_log_output.h"
#include "app/shell/logging/crash_report_client.h"
#include "app/shell/logging/log_record.h"

namespace qirvo::async {
class Clock;
class TimerFactory;
}  // namespace qirvo::async

namespace qirvo::shell {

class CrashReportLogBatch;
class MemoryLogOutput;
class CrashReportLogSampling;

// The text cut to `maxChars` characters (code points: a surrogate pair is never
// split), with "… (truncated)" appended when it was longer.
QString cutCrashReportText(const QString& text, std::int64_t maxChars);

// The component kinds replay masking knows.
enum class ReplayComponentKind { plainText, richText, editableText, image, other };

// A replay masking rule consulted before the default masking.
struct ReplayMaskRule {
  QString name;
  QString description;
  std::vector<ReplayComponentKind> kinds;  // the kinds it acts on (matched exactly)
  bool operator==(const ReplayMaskRule&) const = default;
};

// The rule that leaves an element unmasked when its bounds on screen are not
// drawable, so masking never paints a rectangle of infinite size.
ReplayMaskRule finiteReplayMaskBoundsRule();

// What the rule answers for one component: its kind and, when it has a laid-out
// box, that box's rectangle in screen coordinates (left, top, right, bottom).
enum class ReplayMaskDecision { defaultMasking, unmasked };
struct ScreenRect {
  double left = 0, top = 0, right = 0, bottom = 0;
};
ReplayMaskDecision finiteReplayMaskBounds(ReplayComponentKind kind, const std::optional<ScreenRect>& screenRect);

// What the client runs with; crashReportOptions fills it, applyCrashReportConfig
// changes its rates and limits.
struct CrashReporterOptions {
  QString dsn;
  QString release;
  QString dist;
  bool nativeCrashHandling = true;
  // Replay: no producer here; kept for what the service is told and for tests.
  double replaySessionSampleRate = 0;
  double replayOnErrorSampleRate = 0;
  bool maskAllText = true;
  bool maskAllImages = true;
  std::vector<ReplayMaskRule> replayMaskRules;
  // The process's log sampling decision the options were made with (none: the
  // process's own); later configurations keep its decision.
  CrashReportLogSampling* logSampling = nullptr;
  // Set from the configuration in force.
  CrashReportRuntimeConfig config;
  bool enableLogs = false;
  std::int64_t maxBreadcrumbs = 100;
  std::int64_t maxAttachmentBytes = 16'777'216;
  double sampleRate = 1.0;
  double tracesSampleRate = 0;
  double profilesSampleRate = 0;
};

// The client's own limits and seams.
struct CrashReporterSettings {
  std::shared_ptr<async::TimerFactory> timers;   // none: Qt's timers
  std::shared_ptr<const async::Clock> clock;     // none: the system clock
  std::function<double()> random;                // in [0, 1); none: a random generator
  MemoryLogOutput* recentLogs = nullptr;         // none: the process's recent ring
  // How long one envelope may take until the service's answer.
  std::chrono::milliseconds deliveryTimeout{10'000};
  // Structured logs are sent this long after the first of a batch, or at once
  // when the batch is full; at most ten batches wait (the oldest lines go first).
  std::chrono::milliseconds logBatchDelay{5'000};
  std::size_t logBatchSize = 100;
  // Whether start() wraps the process's debug-print function into breadcrumbs.
  bool wrapConsole = true;
};

class CrashReporter final : public QObject,
                            public CrashReportClient,
                            public CrashEventReporter,
                            public std::enable_shared_from_this<CrashReporter> {
 public:
  explicit CrashReporter(CrashReporterSettings settings = {});
  ~CrashReporter() override;

  void start(CrashReporterOptions options);
  // Stops capturing; batched logs are dropped and the console is given back.
  void close();
  CrashReporterOptions options() const;
  // The rates and limits that follow the configuration (the options' config too).
  void updateOptions(const std::function<void(CrashReporterOptions&)>& change);

  // Scope.
  void setUser(const QString& id);
  void setTag(const QString& key, const QString& value);
  void setLogAttribute(const QString& key, const QString& value);
  std::vector<std::pair<QString, QString>> tags() const;
  QString userId() const;
  std::vector<std::pair<QString, QString>> logAttributes() const;
  // Through the breadcrumb filter into the ring of maxBreadcrumbs.
  void addBreadcrumb(CrashReportBreadcrumb breadcrumb);
  std::vector<CrashReportBreadcrumb> breadcrumbs() const;

  // The transaction filter; no producer of transactions exists here.
  bool acceptsTransaction() const;

  // CrashReportClient.
  bool isEnabled() const override;
  CrashReportRuntimeConfig runtimeConfig() const override;
  void captureLog(const CrashReportLogRecord& record) override;

  // CrashEventReporter.
  QCoro::Task<QString> sendCrashRecord(CrashRecord record, QString error, QString stackTrace,
                                       bool recovered) override;
  QString captureEvent(const CrashReportEvent& event) override;

  // Sends the event and answers its id once the service accepted it; the empty
  // id when it was dropped, refused, timed out or not reachable.
  QCoro::Task<QString> deliverEvent(CrashReportEvent event);
  // Sends the batched logs now; true when there were none or they were accepted.
  QCoro::Task<bool> flushLogs();

  // The event as it would be sent, after scope, sampling and filters; none when
  // it is dropped.
  std::optional<CrashReportEvent> prepareEvent(CrashReportEvent event);

 private:
  QCoro::Task<bool> post(QByteArray envelope);
  QByteArray eventEnvelope(const CrashReportEvent& prepared);
  std::chrono::system_clock::time_point now() const;
  double draw();
  void consolePrinted(const QByteArray& utf8Text);
  void logsDue();

  CrashReporterSettings settings_;
  std::shared_ptr<async::TimerFactory> timers_;
  std::shared_ptr<const async::Clock> clock_;
  // Guards started_, options_ and previousConsole_. Held as well around the
  // changes to the breadcrumbs and the log batch that depend on them, so a
  // line that comes during close() or a narrower ring is never kept past it.
  mutable std::mutex mutex_;
  bool started_ = false;
  CrashReporterOptions options_;
  std::optional<ConsoleWrite> previousConsole_;
  CrashReportScope scope_;
  std::unique_ptr<CrashReportLogBatch> logs_;
  std::unique_ptr<CrashReportTransport> transport_;  // owner thread only
};

// The minimum level of a configuration's logLevelMin; none for no minimum.
std::optional<AppLogLevel> crashReportMinimumLevel(const QString& logLevelMin);
// The breadcrumb and event level names of an app level.
QString crashReportLevelName(AppLogLevel level);

}  // namespace qirvo::shell
