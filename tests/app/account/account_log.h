#pragma once
// What the account code wrote to the application log, as the log viewer's
// ring holds it.
#include <QString>
#include <QStringList>

#include "app/shell/logging/memory_log_output.h"

namespace qirvo::account::test {

inline void clearLog() { shell::viewerLogBuffer().clear(); }
// Every line that contains `part`.
inline QStringList logLines(const QString& part) { return shell::viewerLogBuffer().lines().filter(part); }
inline qsizetype logCount(const QString& part) { return logLines(part).size(); }
// Lines of one tag ("[LOGIN] "), in order, with everything before the tag cut off.
inline QStringList taggedLines(const QString& tag) {
  const QString mark = QStringLiteral("[") + tag + QStringLiteral("] ");
  QStringList out;
  for (const QString& line : shell::viewerLogBuffer().lines()) {
    const qsizetype at = line.indexOf(mark);
    if (at >= 0) out << line.mid(at + mark.size());
  }
  return out;
}

}  // namespace qirvo::account::test
