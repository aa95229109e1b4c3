/*
 * Turns a saved crash record into a fatal event and connects the process to one shared
 * CrashReporter. startCrashReporting builds the options, starts the client, publishes it through
 * setRunningCrashReporter and only then runs the app, so the app's own start-up is already
 * covered. Functions that need the client take a shared copy from a mutex-guarded slot and do
 * nothing, or answer the empty id or default configuration, while that slot is empty.
 * reportPendingCrashLog sends the crash file a previous run left, and
 * crashReportConfigSyncProvider feeds synced remote settings into the running client and into the
 * cache.
 */
#include "app/services/crash/crash_reporting.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QTimeZone>

#include <charconv>
#include <mutex>

#include "app/account/session/installation_id.h"
#include "app/services/remote_config/remote_config_sync.h"
#include "app/shell/crash/crash_manager.h"
#include "app/services/crash/crash_report_config_cache.h"
#include "app/shell/crash/release_info.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/crash_report_log_output.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/shell/startup/package_info.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/persist/persist_providers.h"
#include "qirvo/build_secrets.h"

namespace qirvo::shell {

namespace {

// An id equal to this one means nothing was delivered; reportPendingCrashLog keeps the crash file
// when it gets it.
const QString kEmptyId = QString::fromLatin1(kEmptyCrashEventId);

// Allocated once and never destroyed, so a thread still reporting while the process tears down its
// statics can lock it.
std::mutex& runningMutex() {
  static auto* m = new std::mutex;
  return *m;
}

// Read or write the slot only with runningMutex held. Like the mutex it is never destroyed, so its
// reference to the client is not dropped at exit.
std::shared_ptr<CrashReporter>& runningSlot() {
  static auto* slot = new std::shared_ptr<CrashReporter>;
  return *slot;
}

// The record's local time text ("2024-01-01T08:00:00.000", microseconds
// appended when not zero) as an instant.
std::optional<std::chrono::system_clock::time_point> parseRecordTime(const QString& text) {
  // A zone suffix such as "Z" or "+08:00" does not match, and the caller then falls back to its
  // own time.
  static const QRegularExpression form(
      QStringLiteral("^(\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2})(?:\\.(\\d{1,9}))?$"));
  const auto m = form.match(text.trimmed());
  if (!m.hasMatch()) return std::nullopt;
  // The pattern checks digits only, so an impossible date such as 2024-02-30 gets this far and is
  // rejected by isValid.
  QDateTime local = QDateTime::fromString(m.captured(1), Qt::ISODate);
  if (!local.isValid()) return std::nullopt;
  local.setTimeZone(QTimeZone::systemTimeZone());
  // Padding on the right before the cut gives the digits their decimal weight: "5" becomes
  // "500000" (half a second), "123456789" is cut to "123456", and a missing fraction becomes
  // "000000".
  const QString fraction = (m.captured(2) + QStringLiteral("000000")).left(6);
  // The parsed text ends at whole seconds, so adding the fraction here does not count the
  // milliseconds twice.
  const auto micros = std::chrono::microseconds(local.toMSecsSinceEpoch() * 1000 + fraction.toLongLong());
  return std::chrono::system_clock::time_point(micros);
}

// A missing file counts as done and is not logged. A failed removal is written to the crash
// manager's log instead of being thrown, so the caller goes on and the file stays for the next
// start.
void deleteCrashLog(CrashManager& crashManager) {
  try {
    QFile file(crashManager.crashLogPath());
    if (!file.exists()) return;
    // remove() reports failure by its return value; throwing here brings it to the same handler as
    // other errors.
    if (!file.remove()) throw std::runtime_error(file.errorString().toStdString());
    crashManager.logCrash(QStringLiteral("崩溃日志已清除"));
  } catch (const std::exception& e) {
    crashManager.logCrash(QStringLiteral("清除崩溃日志失败: ") + describeErrorForLog(e));
  }
}

}  // namespace

CrashReportAttachmentWithMetadata crashLogAttachment(const CrashRecord& record) {
  CrashReportAttachmentWithMetadata out;
  const QString name = QStringLiteral("crash-log-") + record.id + QStringLiteral(".json");
  // With the replace handler, bytes that are not valid UTF-8 become replacement characters; the
  // default handler would throw and lose the attachment.
  const std::string text = record.toJson().dump(2, ' ', false, records::Json::error_handler_t::replace);
  out.attachment.fileName = name;
  out.attachment.bytes = QByteArray::fromStdString(text);
  out.attachment.contentType = QStringLiteral("application/json");
  out.attachment.attachmentType = QStringLiteral("event.attachment");
  out.metadata["payload_attachment"] = name.toStdString();
  // Counts the UTF-8 bytes of the attachment, not its characters.
  out.metadata["payload_bytes"] = text.size();
  return out;
}

// The message comes from the record, while the exception entry comes from the separate error and
// stackTrace arguments. With an empty error there is no exception entry, and the stack trace is
// left out with it.
CrashReportEvent crashRecordEvent(const CrashRecord& record, const QString& error, const QString& stackTrace,
                                  bool recovered, std::chrono::system_clock::time_point now) {
  const CrashReportAttachmentWithMetadata attachment = crashLogAttachment(record);
  records::Json context = records::Json::object();
  context["id"] = record.id.toStdString();
  context["source"] = record.source.toStdString();
  context["platform"] = record.platform.toStdString();
  context["occurred_at"] = record.occurredAt.toStdString();
  context["context"] = record.context ? records::Json(record.context->toStdString()) : records::Json(nullptr);
  // Copies the attachment's name and size into the context, so a reader of the event can match it
  // to the attached file.
  for (const auto& [k, v] : attachment.metadata.items()) context[k] = v;
  context["recovered"] = recovered;

  CrashReportEvent event;
  // The id is derived from the record, so sending the same record again gives the same event id:
  // "ab12-cd34" becomes "ab12cd34".
  event.eventId = QString(record.id).remove(QLatin1Char('-'));
  event.time = parseRecordTime(record.occurredAt).value_or(now);
  event.message = record.error;
  event.level = QStringLiteral("fatal");
  event.logger = QStringLiteral("crash.log");
  if (!error.isEmpty()) event.exceptions.push_back({QStringLiteral("CrashRecord"), error, stackTrace});
  event.contexts["crash_log"] = std::move(context);
  event.attachments.push_back(attachment.attachment);
  event.tags = {{QStringLiteral("crash_id"), record.id},
                {QStringLiteral("crash_source"), record.source},
                {QStringLiteral("recovered_crash"), recovered ? QStringLiteral("true") : QStringLiteral("false")}};
  return event;
}

// Used both at start and on later updates, so it sets only what may change while the client runs.
// A disabled configuration sets the breadcrumb limit and the rates to 0 but keeps the attachment
// limit. The sampling is asked last in the enableLogs condition, so a configuration with logs off
// does not cause the decision to be taken.
void applyCrashReportConfigTo(CrashReporterOptions& options, const CrashReportRuntimeConfig& config,
                              CrashReportLogSampling& sampling) {
  const CrashReportRuntimeConfig c = config.clamped();
  options.config = c;
  // The sampling decision is taken at its first need and kept for the process.
  options.enableLogs = c.enabled && c.enableLogs && sampling.isSampled(c.logSessionSampleRate);
  options.maxBreadcrumbs = c.enabled ? c.maxBreadcrumbs : 0;
  options.maxAttachmentBytes = c.maxAttachmentBytes;
  options.sampleRate = c.enabled ? c.sampleRate : 0;
  options.tracesSampleRate = c.enabled ? c.tracesSampleRate : 0;
  options.profilesSampleRate = c.enabled ? c.profilesSampleRate : 0;
}

// The options keep a pointer to the sampling, which must therefore outlive them and any client
// started with them. The replay rates are set here and not in applyCrashReportConfigTo, which is
// why a later configuration leaves them as they are until the next start. Version 25 still gets
// the native handler, 26 does not.
CrashReporterOptions crashReportOptions(const CrashReportRuntimeConfig& config, std::int64_t osMajorVersion,
                                        const QString& dsn, CrashReportLogSampling& sampling) {
  CrashReporterOptions options;
  options.dsn = dsn;
  options.logSampling = &sampling;
  // The native handler does not work on the newest systems.
  options.nativeCrashHandling = osMajorVersion <= 25;
  applyCrashReportConfigTo(options, config, sampling);
  // Reads the clamped copy stored by the call above, not the raw argument, so the replay rates are
  // clamped too.
  const CrashReportRuntimeConfig& c = options.config;
  options.replaySessionSampleRate = c.enabled ? c.replaySessionSampleRate : 0;
  options.replayOnErrorSampleRate = c.enabled ? c.replayOnErrorSampleRate : 0;
  options.maskAllText = true;
  options.maskAllImages = true;
  options.replayMaskRules = {finiteReplayMaskBoundsRule()};
  options.release = releaseText();
  options.dist = distText();
  return options;
}

// Returns a copy made under the lock, so the client stays alive for the caller even if another one
// replaces it meanwhile.
std::shared_ptr<CrashReporter> runningCrashReporter() {
  std::lock_guard lock(runningMutex());
  return runningSlot();
}

void setRunningCrashReporter(std::shared_ptr<CrashReporter> reporter) {
  // The process's sinks reach the running reporter from now on.
  installProcessCrashSinks(reporter, reporter);
  std::lock_guard lock(runningMutex());
  // The move comes last because the sinks above need the pointer as well; moved earlier, they
  // would be given null.
  runningSlot() = std::move(reporter);
}

CrashReportRuntimeConfig currentCrashReportConfig() {
  const auto reporter = runningCrashReporter();
  return reporter ? reporter->runtimeConfig() : CrashReportRuntimeConfig{};
}

// A configuration that comes before a client runs is dropped, not queued.
void applyCrashReportConfig(const CrashReportRuntimeConfig& config) {
  const auto reporter = runningCrashReporter();
  if (!reporter) return;
  // Uses the sampling the options were made with, so an update follows the decision already taken
  // instead of making a second one.
  reporter->updateOptions([&](CrashReporterOptions& options) {
    applyCrashReportConfigTo(options, config,
                             options.logSampling ? *options.logSampling : processCrashReportLogSampling());
  });
}

QCoro::Task<QString> sendCrashRecord(CrashRecord record, QString error, QString stackTrace, bool recovered) {
  // The local copy keeps the client alive while the send is suspended.
  const std::shared_ptr<CrashReporter> reporter = runningCrashReporter();
  if (!reporter) co_return QString(kEmptyId);
  QCoro::Task<QString> sending = reporter->sendCrashRecord(record, error, stackTrace, recovered);
  const QString id = co_await sending;
  co_return QString(id);
}

// Everything that has to be awaited is read before the client starts, so from the start of the
// client to the return of the app runner nothing suspends. The start argument is taken by value,
// which keeps its functions alive in this coroutine while their tasks run.
QCoro::Task<void> startCrashReporting(std::function<void()> appRunner, CrashReportRuntimeConfig config,
                                      CrashReportingStart start) {
  QString installationId;
  if (start.installationId) {
    QCoro::Task<QString> reading = start.installationId();
    installationId = co_await reading;
  } else {
    QCoro::Task<QString> reading = account::processInstallationId().get();
    installationId = co_await reading;
  }
  std::int64_t osMajor = 0;
  if (start.osMajorVersion) {
    QCoro::Task<std::int64_t> reading = start.osMajorVersion();
    osMajor = co_await reading;
  } else {
    QCoro::Task<std::int64_t> reading = readOsMajorVersion();
    osMajor = co_await reading;
  }
  std::shared_ptr<CrashReporter> reporter = start.reporter ? start.reporter : std::make_shared<CrashReporter>();
  CrashReportLogSampling& sampling = start.sampling ? *start.sampling : processCrashReportLogSampling();
  const QString dsn = start.dsn.isEmpty() ? crashReportDsn() : start.dsn;
  reporter->start(crashReportOptions(config, osMajor, dsn, sampling));
  // Must come before the app runs: the process's sinks send nothing until this call.
  setRunningCrashReporter(reporter);
  runAppUnderCrashReporter(*reporter, installationId, appRunner);
  appLogger().info(LogMessage(QStringLiteral("Sentry initialized")));
}

// The user, log attribute and tag are set before the runner is called, so what is captured during
// the app's start already carries them.
void runAppUnderCrashReporter(CrashReporter& reporter, const QString& installationId,
                              const std::function<void()>& appRunner) {
  reporter.setUser(installationId);
  reporter.setLogAttribute(QStringLiteral("installation_id"), installationId);
  // This overload reads up to a terminating zero, so the hash text must be zero-terminated.
  reporter.setTag(QStringLiteral("git_commit_hash"), QString::fromUtf8(build::gitCommitHash().data()));
  if (appRunner) appRunner();
}

// The crash file is deleted in two cases only: no record can be read from it, or its event was
// accepted. Every other outcome leaves it for a later start. The crash manager is held by
// reference and must outlive the coroutine.
QCoro::Task<void> reportPendingCrashLog(CrashManager& crashManager,
                                        std::function<CrashReportRuntimeConfig()> configuration,
                                        std::shared_ptr<CrashEventReporter> reporter) {
  const QString tag = QString::fromLatin1(kCrashLogResendTag);
  const CrashReportRuntimeConfig config = configuration ? configuration() : CrashReportRuntimeConfig{};
  if (!config.enabled || !config.crashLogUploadEnabled) {
    appLogger().tagInfo(tag, QStringLiteral("崩溃日志上报已关闭，跳过"));
    co_return;
  }
  bool present = false;
  try {
    QFile file(crashManager.crashLogPath());
    // An empty file is treated as no crash and is left in place.
    present = file.exists() && file.size() > 0;
  } catch (const std::exception& e) {
    crashManager.logCrash(QStringLiteral("检查崩溃日志失败: ") + describeErrorForLog(e));
  }
  if (!present) co_return;
  const std::optional<CrashRecord> record = crashManager.readPendingCrash();
  if (!record) {
    // A file that yields no record would fail again at each start, so it is removed.
    deleteCrashLog(crashManager);
    co_return;
  }
  try {
    // Thrown rather than returned, so a missing reporter ends in the handler below, which logs it
    // and keeps the file.
    if (!reporter) throw std::runtime_error("no crash reporter");
    const QString error = record->error;
    const QString stackTrace = record->stackTrace.value_or(QString());
    QCoro::Task<QString> sending = reporter->sendCrashRecord(*record, error, stackTrace, true);
    const QString id = co_await sending;
    // Both forms of "no id" mean the event was not accepted; deleting the file here would lose the
    // crash.
    if (id.isEmpty() || id == kEmptyId) {
      appLogger().tagWarn(tag, QStringLiteral("崩溃日志补报未送达，保留本地文件"));
      co_return;
    }
    deleteCrashLog(crashManager);
    appLogger().tagInfo(tag, QStringLiteral("崩溃日志补报成功，已清理本地文件"));
  } catch (const std::exception& e) {
    const QString text = describeErrorForLog(e);
    appLogger().tagWarn(tag, QStringLiteral("崩溃日志补报失败，保留文件待重试: ") + text);
    appLogger().tagError(tag, text);
  }
}

QCoro::Task<void> reportPendingCrashLog(CrashManager& crashManager,
                                        std::function<CrashReportRuntimeConfig()> configuration) {
  QCoro::Task<void> reporting = reportPendingCrashLog(crashManager, std::move(configuration), processCrashEventReporter());
  co_await reporting;
}

// Returns without waiting for delivery, so the crash manager must stay alive beyond this call. The
// configuration is asked for inside the coroutine and comes from the running client, or is the
// default one when there is none.
void startPendingCrashLogResend(CrashManager& crashManager) {
  async::spawnGuarded(reportPendingCrashLog(crashManager, [] { return currentCrashReportConfig(); }),
                      "reportPendingCrashLog");
}

QString crashReportRateText(double rate) {
  char buffer[64];
  // Without a precision argument to_chars writes the shortest digits that read back as the same
  // double, whatever the locale: 0.25 gives "0.25", while 1.0 gives "1" and needs the ".0" added
  // below.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, rate, std::chars_format::fixed);
  QString text = QString::fromLatin1(buffer, result.ptr - buffer);
  if (!text.contains(QLatin1Char('.'))) text += QStringLiteral(".0");
  return text;
}

namespace {

using SyncedConfig = std::pair<bool, CrashReportRuntimeConfig>;

// Compares clamped values, so two out-of-range rates that clamp to the same number give no
// warning.
void warnOfRestartSettings(const CrashReportRuntimeConfig& before, const CrashReportRuntimeConfig& after) {
  const QString tag = QString::fromLatin1(kCrashReportTag);
  const CrashReportRuntimeConfig o = before.clamped();
  const CrashReportRuntimeConfig n = after.clamped();
  if (o.logSessionSampleRate != n.logSessionSampleRate) {
    appLogger().tagWarn(tag, QStringLiteral("RemoteConfig 更新了日志采样率，将于下次启动生效：") +
                                 crashReportRateText(o.logSessionSampleRate) + QStringLiteral(" -> ") +
                                 crashReportRateText(n.logSessionSampleRate));
  }
  // One message covers both replay rates, so the one that did not change is printed as well.
  if (o.replaySessionSampleRate != n.replaySessionSampleRate ||
      o.replayOnErrorSampleRate != n.replayOnErrorSampleRate) {
    appLogger().tagWarn(tag, QStringLiteral("RemoteConfig 更新了 Replay 采样率，将于下次启动生效：session ") +
                                 crashReportRateText(o.replaySessionSampleRate) + QStringLiteral(" -> ") +
                                 crashReportRateText(n.replaySessionSampleRate) + QStringLiteral(", onError ") +
                                 crashReportRateText(o.replayOnErrorSampleRate) + QStringLiteral(" -> ") +
                                 crashReportRateText(n.replayOnErrorSampleRate));
  }
}

}  // namespace

// The value is a constant true; reading the provider matters only for the listener it installs,
// which keepAlive holds in place.
const state::Provider<bool> crashReportConfigSyncProvider{
    "crashReportConfigSyncProvider",
    [](state::Ref& ref) {
      std::shared_ptr<state::SecureStorage> storage = ref.read(state::secureStorageProvider);
      ref.listen(
          services::remoteConfigStateStoreProvider.select(
              [](const state::RemoteConfigState& s) { return SyncedConfig{s.isRemoteSynced, s.sentryConfig}; }),
          [storage](const SyncedConfig* previous, const SyncedConfig& next) {
            // Before the first sync the state holds no remote settings, and applying them would
            // replace what the client was started with.
            if (!next.first) return;
            applyCrashReportConfig(next.second);
            // The first call can come without a previous value, and then there is nothing to
            // compare.
            if (previous) warnOfRestartSettings(previous->second, next.second);
            if (!previous || previous->second != next.second) {
              auto cache = std::make_shared<CrashReportConfigCache>(storage);
              // Copied because the save runs on after this callback, when the reference may no
              // longer be valid.
              const CrashReportRuntimeConfig config = next.second;
              async::spawnGuarded(
                  [cache, config]() -> QCoro::Task<> {
                    QCoro::Task<void> saving = cache->save(config);
                    co_await saving;
                  },
                  "crashReportConfigSyncProvider");
            }
          },
          state::ListenOptions::immediately());
      return true;
    },
    state::Lifetime::keepAlive};

}  // namespace qirvo::shell
