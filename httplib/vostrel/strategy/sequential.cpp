// The strategies that query their children one after another on the caller's thread.
#include <map>

#include "httplib/vostrel/strategy/strategies.h"
#include "httplib/vostrel/strategy/strategy_common.h"

namespace corvel::vostrel::strategy {

Result<Records> Fallback::ResolveType(const Context& ctx, const std::string& host, RecordType type,
                                      const std::vector<ResolverPtr>& children, Logger& logger) {
  const std::string typeText(recordTypeText(type));
  Error last;
  for (const auto& child : children) {
    auto answer = child->ResolveType(ctx, host, type);
    if (answer) {
      logger.Debug("resolver succeeded", {{"resolver", child->Name()}, {"type", typeText}});
      return answer;
    }
    last = answer.error();
    logger.Debug("resolver failed, trying next",
                 {{"resolver", child->Name()}, {"type", typeText}, {"error", last.text()}});
  }
  if (!last) return Records{};
  return last;
}

Result<Records> Consensus::ResolveType(const Context& ctx, const std::string& host, RecordType type,
                                       const std::vector<ResolverPtr>& children, Logger& logger) {
  const int required = MinAgreement >= 1 ? MinAgreement : static_cast<int>(children.size()) / 2 + 1;
  struct resultGroup {
    Records records;
    int count = 0;
  };
  std::vector<resultGroup> groups;
  for (const auto& child : children) {
    auto answer = child->ResolveType(ctx, host, type);
    if (!answer) continue;
    bool placed = false;
    for (auto& g : groups) {
      if (recordsEqual(g.records, *answer, IgnoreTTL)) {
        ++g.count;
        placed = true;
        break;
      }
    }
    if (!placed) groups.push_back({std::move(*answer), 1});
  }
  for (auto& g : groups) {
    if (g.count >= required) {
      logger.Debug("consensus reached", {{"agreements", int64_t{g.count}}, {"required", int64_t{required}},
                                         {"type", std::string(recordTypeText(type))}});
      return std::move(g.records);
    }
  }
  return errorf("consensus not reached: required %d agreements", required);
}

Result<Records> Compare::ResolveType(const Context& ctx, const std::string& host, RecordType type,
                                     const std::vector<ResolverPtr>& children, Logger& logger) {
  std::map<std::string, Records> answers;
  Error last;
  for (const auto& child : children) {
    auto answer = child->ResolveType(ctx, host, type);
    if (!answer) {
      last = answer.error();
      continue;
    }
    answers[child->Name()] = std::move(*answer);
  }
  // Every child failed: that is a failure, not an empty success (as with fallback,
  // the last child's error).
  if (answers.empty()) {
    if (last) return last;
    return Records{};
  }
  const Records& reference = answers.begin()->second;
  for (auto it = std::next(answers.begin()); it != answers.end(); ++it) {
    if (!recordsEqual(reference, it->second, IgnoreTTL)) {
      logger.Info("discrepancy detected in record type query",
                  {{"host", host}, {"type", std::string(recordTypeText(type))}});
      if (OnDiscrepancy) OnDiscrepancy(host, type, answers);
      break;
    }
  }
  return reference;
}

}  // namespace corvel::vostrel::strategy
