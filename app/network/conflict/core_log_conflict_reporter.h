#pragma once
// Core error lines into conflict notices: the evidence goes to the matchers,
// and a notice that comes of it is shown without waiting.
#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include "app/core/events/core_log_stream.h"
#include "app/network/conflict/core_network_error.h"
#include "app/state/provider/provider.h"

namespace qirvo::network {

class CoreLogConflictReporter final : public core::CoreLogConflictReporter {
 public:
  static constexpr int kEvidenceLogLimit = 600;

  CoreLogConflictReporter(state::Ref ref, std::vector<std::shared_ptr<const NetworkConflictEvidenceMatcher>> matchers);

  // Evidence from the line, seen now; a notice is also handed to the notice
  // controller (not awaited).
  std::shared_ptr<const NetworkConflictNotice> reportCoreLogLine(const QString& line) override;
  std::optional<NetworkConflictNotice> report(const NetworkConflictEvidence& evidence);

 private:
  state::Ref ref_;
  std::vector<std::shared_ptr<const NetworkConflictEvidenceMatcher>> matchers_;
};

// The evidence as logged: at most 600 characters, then "...(<length> chars)".
QString evidenceLogText(const QString& text);

// Keep-alive; one CoreNetworkErrorMatcher.
extern const state::Provider<std::shared_ptr<CoreLogConflictReporter>> conflictEvidenceDetectorsProvider;

}  // namespace qirvo::network
