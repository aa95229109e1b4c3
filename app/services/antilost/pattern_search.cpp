#include "app/services/antilost/pattern_search.h"

#include <QRegularExpression>

namespace qirvo::services {

PatternSearchResult searchFirstMatch(const QString& subject, const QString& pattern, int matchLimit,
                                     std::chrono::milliseconds deadline) {
  PatternSearchResult result;
  // A limit in the pattern's head can only lower the engine's own.
  const QString head = QStringLiteral("(*LIMIT_MATCH=%1)").arg(matchLimit);
  QRegularExpression re(head + pattern);
  if (!re.isValid()) {
    result.error = re.errorString() + QStringLiteral(" at offset ") +
                   QString::number(std::max<qsizetype>(0, re.patternErrorOffset() - head.size()));
    return result;
  }
  re.optimize();
  // The subject is valid UTF-16 (it was decoded), so the engine need not check
  // it again at every try.
  const auto options = QRegularExpression::AnchorAtOffsetMatchOption | QRegularExpression::DontCheckSubjectStringMatchOption;
  const auto giveUpAt = std::chrono::steady_clock::now() + deadline;
  for (qsizetype at = 0; at <= subject.size(); ++at) {
    if (at > 0 && at < subject.size() && subject[at].isLowSurrogate() && subject[at - 1].isHighSurrogate()) continue;
    if (std::chrono::steady_clock::now() >= giveUpAt) {
      result.gaveUp = true;
      return result;
    }
    const QRegularExpressionMatch m = re.match(subject, at, QRegularExpression::NormalMatch, options);
    if (!m.hasMatch()) continue;
    result.matched = true;
    if (re.captureCount() >= 1 && m.capturedStart(1) >= 0) result.firstGroup = m.captured(1);
    return result;
  }
  return result;
}

}  // namespace qirvo::services
