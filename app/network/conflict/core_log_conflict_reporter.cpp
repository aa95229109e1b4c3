/*
 * Turns a core log line into a conflict notice. reportCoreLogLine stamps the line with the
 * injected clock, and report prunes the store, puts the evidence to the matchers and logs a match.
 * The notice then goes to the controller in a task nobody awaits, and a copy returns to the
 * caller. This code adds nothing to the store itself; an empty result means that no matcher
 * answered or the container is gone.
 */
#include "app/network/conflict/core_log_conflict_reporter.h"

#include "app/network/conflict/conflict_evidence_store.h"
#include "app/network/conflict/conflict_support.h"
#include "app/network/conflict/network_conflict_detector.h"
#include "app/network/conflict/network_conflict_notice_controller.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/sensitive/sensitive_value.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/async/timer_factory.h"

namespace qirvo::network {

// The number appended is the full length, not the part cut off: 1000 characters become the first
// 600 and "...(1000 chars)", while exactly 600 pass unchanged. Lengths count UTF-16 units.
QString evidenceLogText(const QString& text) {
  if (text.size() <= CoreLogConflictReporter::kEvidenceLogLimit) return text;
  return text.left(CoreLogConflictReporter::kEvidenceLogLimit) + QStringLiteral("...(%1 chars)").arg(text.size());
}

CoreLogConflictReporter::CoreLogConflictReporter(
    state::Ref ref, std::vector<std::shared_ptr<const NetworkConflictEvidenceMatcher>> matchers)
    : ref_(std::move(ref)), matchers_(std::move(matchers)) {}

std::optional<NetworkConflictNotice> CoreLogConflictReporter::report(const NetworkConflictEvidence& evidence) {
  // The log stream may outlive the container that made this reporter.
  if (!ref_.mounted()) return std::nullopt;
  auto store = ref_.readNotifier(networkConflictNoticeStoreProvider);
  // Pruning has to come before latest(), or an expired error notice could be offered to the
  // matchers as the current one.
  store->prune(evidence.observedAt);
  const std::optional<NetworkConflictNotice> latest = store->latest();
  std::optional<NetworkConflictNotice> notice;
  // The first matcher to give a notice wins and later ones are not asked, so their order is their
  // priority.
  for (const auto& matcher : matchers_)
    if ((notice = matcher->match({.evidence = evidence, .latest = latest}))) break;
  if (!notice) return std::nullopt;
  // Compared by value, since a matcher hands back a copy of the latest notice. The result only
  // feeds the log line.
  const bool reused = latest && *notice == *latest;
  shell::AppLogger::logInfo(
      kConflictLogTag,
      QStringLiteral("evidence matched source=coreLog rule=core_network_error reusedLatest=") +
          (reused ? QStringLiteral("true") : QStringLiteral("false")) + QLatin1Char(' ') + notice->logText() +
          QStringLiteral(" signals=") + shell::SensitiveValue(conflictSignalsLogText(notice->signalList)).toString() +
          QStringLiteral(" evidence=") + shell::SensitiveValue(evidenceLogText(evidence.text)).toString());
  return notice;
}

std::shared_ptr<const NetworkConflictNotice> CoreLogConflictReporter::reportCoreLogLine(const QString& line) {
  // Checked here as well as in report, because the clock is read through ref_ before report runs.
  if (!ref_.mounted()) return nullptr;
  const auto& clock = ref_.read(networkConflictPlatformProvider)->timers->clock();
  std::optional<NetworkConflictNotice> notice = report(NetworkConflictEvidence{
      .source = NetworkConflictEvidenceSource::coreLog,
      .text = line,
      .observedAt = conflictLocalTime(clock),
  });
  if (!notice) return nullptr;
  auto controller = ref_.read(networkConflictNoticeControllerProvider);
  // The task may outlast this call and notice is moved from below, so the closure holds its own
  // copy. A reused notice is shown again too.
  async::spawnGuarded(
      [controller, shown = *notice]() -> QCoro::Task<void> { co_await controller->show(shown); },
      "NetworkConflictNoticeController.show");
  return std::make_shared<const NetworkConflictNotice>(std::move(*notice));
}

const state::Provider<std::shared_ptr<CoreLogConflictReporter>> conflictEvidenceDetectorsProvider{
    "conflictEvidenceDetectorsProvider",
    [](state::Ref& ref) {
      // The reporter keeps its own copy of ref and uses it long after this builder returns, hence
      // its mounted() checks.
      return std::make_shared<CoreLogConflictReporter>(
          ref, std::vector<std::shared_ptr<const NetworkConflictEvidenceMatcher>>{
                   std::make_shared<CoreNetworkErrorMatcher>()});
    },
    state::Lifetime::keepAlive};

}  // namespace qirvo::network
