#pragma once
// The first match of an outside regular expression in a downloaded page, with
// bounded work: the engine cuts off every try at one start position after a
// number of steps, and the search gives up at a deadline. A plain search would
// restart the engine's step count at every position, so a pattern that
// backtracks a little everywhere could run for hours on a large page.
#include <QString>

#include <chrono>
#include <optional>

namespace qirvo::services {

struct PatternSearchResult {
  bool matched = false;
  std::optional<QString> firstGroup;  // the first group of the first match, when it took part
  std::optional<QString> error;       // an invalid pattern
  bool gaveUp = false;                // the deadline passed first
};

// Blocking: run it off the UI thread. The pattern has the default options
// (case-sensitive, "." stops at line ends, "^" and "$" at the text's ends).
PatternSearchResult searchFirstMatch(const QString& subject, const QString& pattern, int matchLimit,
                                     std::chrono::milliseconds deadline);

}  // namespace qirvo::services
