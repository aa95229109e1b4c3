/*
 * Gives code in the process a crash reporter and a log client that can be fetched before the real
 * ones exist. Both are forwarding objects that look up the installed target on each call, so a
 * pointer obtained early starts to deliver once installProcessCrashSinks has run. The two targets
 * sit in one record guarded by a mutex.
 */
#include "app/shell/crash/process_crash_sinks.h"

#include <mutex>

namespace qirvo::shell {

namespace {

struct Sinks {
  std::mutex mutex;
  std::shared_ptr<CrashEventReporter> events;
  std::shared_ptr<CrashReportClient> client;
};

Sinks& sinks() {
  static Sinks s;
  return s;
}

// The lock covers only the copying of the pointer. The target is called after its release, so it
// may use these functions itself, and the copy keeps it alive if another one is installed
// meanwhile.
std::shared_ptr<CrashEventReporter> installedEvents() {
  std::lock_guard lock(sinks().mutex);
  return sinks().events;
}

std::shared_ptr<CrashReportClient> installedClient() {
  std::lock_guard lock(sinks().mutex);
  return sinks().client;
}

class ForwardingCrashEventReporter final : public CrashEventReporter {
 public:
  QCoro::Task<QString> sendCrashRecord(CrashRecord record, QString error, QString stackTrace,
                                       bool recovered) override {
    const std::shared_ptr<CrashEventReporter> target = installedEvents();
    // Without a target the record is dropped, not queued, and the caller gets the empty event id.
    if (!target) co_return QString::fromLatin1(kEmptyCrashEventId);
    QCoro::Task<QString> sending = target->sendCrashRecord(std::move(record), std::move(error), std::move(stackTrace),
                                                           recovered);
    const QString id = co_await sending;
    co_return QString(id);
  }
  QString captureEvent(const CrashReportEvent& event) override {
    const std::shared_ptr<CrashEventReporter> target = installedEvents();
    return target ? target->captureEvent(event) : QString::fromLatin1(kEmptyCrashEventId);
  }
};

class ForwardingCrashReportClient final : public CrashReportClient {
 public:
  bool isEnabled() const override {
    const std::shared_ptr<CrashReportClient> target = installedClient();
    return target && target->isEnabled();
  }
  CrashReportRuntimeConfig runtimeConfig() const override {
    const std::shared_ptr<CrashReportClient> target = installedClient();
    return target ? target->runtimeConfig() : CrashReportRuntimeConfig{};
  }
  void captureLog(const CrashReportLogRecord& record) override {
    if (const std::shared_ptr<CrashReportClient> target = installedClient()) target->captureLog(record);
  }
};

}  // namespace

std::shared_ptr<CrashEventReporter> processCrashEventReporter() {
  static const auto reporter = std::make_shared<ForwardingCrashEventReporter>();
  return reporter;
}

std::shared_ptr<CrashReportClient> processCrashReportClient() {
  static const auto client = std::make_shared<ForwardingCrashReportClient>();
  return client;
}

// A null pointer is accepted and puts that forwarder back to sending nothing.
void installProcessCrashSinks(std::shared_ptr<CrashEventReporter> events, std::shared_ptr<CrashReportClient> client) {
  std::lock_guard lock(sinks().mutex);
  sinks().events = std::move(events);
  sinks().client = std::move(client);
}

}  // namespace qirvo::shell
