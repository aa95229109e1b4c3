#pragma once
// The application's side of crash reporting: the client's options from the
// runtime configuration, the process's running client, the event built from a
// crash record, the re-send of the crash a previous run saved, and the
// provider that follows the remote configuration.
//
// Until startCrashReporting has run, processCrashEventReporter() and
// processCrashReportClient() send nothing; afterwards the crash manager's
// submissions and the full logger's forwarding reach the running client.
#include <QCoroTask>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/shell/crash/process_crash_sinks.h"
#include "app/shell/crash/crash_event_reporter.h"
#include "app/services/crash/crash_reporter.h"
#include "app/state/provider/provider.h"

namespace qirvo::shell {

class CrashManager;
class CrashReportLogSampling;

inline constexpr const char* kCrashReportTag = "SENTRY";
inline constexpr const char* kCrashLogResendTag = "SENTRY_CRASH";

// A client attachment with the metadata its event's context carries.
struct CrashReportAttachmentWithMetadata {
  CrashReportAttachment attachment;
  records::Json metadata = records::Json::object();  // "payload_attachment", "payload_bytes"
};

// "crash-log-<id>.json": the record's JSON text indented by two spaces.
CrashReportAttachmentWithMetadata crashLogAttachment(const CrashRecord& record);

// The fatal event of a crash record: id without dashes, its time, the "crash_log"
// context, the attachment and the tags "crash_id", "crash_source",
// "recovered_crash". `now` stands in for a time that does not parse.
CrashReportEvent crashRecordEvent(const CrashRecord& record, const QString& error, const QString& stackTrace,
                                  bool recovered, std::chrono::system_clock::time_point now);

// Sets what follows the configuration (clamped first) on the options.
void applyCrashReportConfigTo(CrashReporterOptions& options, const CrashReportRuntimeConfig& config,
                              CrashReportLogSampling& sampling);
// The options the client starts with: the DSN, native capture off above
// macOS 25, the configuration, replay, release and dist.
CrashReporterOptions crashReportOptions(const CrashReportRuntimeConfig& config, std::int64_t osMajorVersion,
                                        const QString& dsn, CrashReportLogSampling& sampling);

// The running client; none before startCrashReporting.
std::shared_ptr<CrashReporter> runningCrashReporter();
void setRunningCrashReporter(std::shared_ptr<CrashReporter> reporter);
// Forward to the running client; without one they send nothing.

// The configuration in force; the defaults without a running client.
CrashReportRuntimeConfig currentCrashReportConfig();
// Applies the configuration to the running client; nothing before it exists.
void applyCrashReportConfig(const CrashReportRuntimeConfig& config);

// Through the running client; the empty id when there is none or reporting is off.
QCoro::Task<QString> sendCrashRecord(CrashRecord record, QString error, QString stackTrace, bool recovered);

struct CrashReportingStart {
  std::function<QCoro::Task<QString>()> installationId;  // none: the process's installation id
  std::function<QCoro::Task<std::int64_t>()> osMajorVersion;  // none: readOsMajorVersion
  std::shared_ptr<CrashReporter> reporter;  // none: a new client with its default settings
  QString dsn;                              // empty: crashReportDsn()
  CrashReportLogSampling* sampling = nullptr;  // none: the process's decision
};

// Starts the client with crashReportOptions, makes it the running one, runs
// the app under it (runAppUnderCrashReporter), then "Sentry initialized".
QCoro::Task<void> startCrashReporting(std::function<void()> appRunner, CrashReportRuntimeConfig config,
                                      CrashReportingStart start);

// The scope of the whole run (user id and log attribute "installation_id", tag
// "git_commit_hash"), then the app runner. The runner starts the re-send
// (startPendingCrashLogResend) once the interface is up.
void runAppUnderCrashReporter(CrashReporter& reporter, const QString& installationId,
                              const std::function<void()>& appRunner);

// Sends crash_log.json again and deletes it once the service accepted it.
QCoro::Task<void> reportPendingCrashLog(CrashManager& crashManager,
                                        std::function<CrashReportRuntimeConfig()> configuration,
                                        std::shared_ptr<CrashEventReporter> reporter);
QCoro::Task<void> reportPendingCrashLog(CrashManager& crashManager,
                                        std::function<CrashReportRuntimeConfig()> configuration);
// reportPendingCrashLog with the configuration in force, not awaited.
void startPendingCrashLogResend(CrashManager& crashManager);

// "0.01", "0.5", "1.0": the shortest decimal form with at least one decimal.
QString crashReportRateText(double rate);

// While read, applies each synced remote configuration, warns of the settings
// that wait for the next start and caches a changed configuration.
extern const state::Provider<bool> crashReportConfigSyncProvider;

}  // namespace qirvo::shell
