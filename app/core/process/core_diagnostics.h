#pragma once
// CoreDiagnostics: what the transport keeps and reports about the core for
// people: the ring of its latest stderr lines (polling echoes dropped), action
// panics and the stderr tail before an exit as crash-report events, and the
// crash records of failed starts, unexpected exits and undecodable output.
#include <QString>
#include <QStringList>
#include <deque>
#include <memory>
#include <optional>

#include <QtGlobal>

namespace qirvo::shell {
class CrashManager;
class CrashEventReporter;
}  // namespace qirvo::shell

namespace qirvo::core {

class CoreStartException;

class CoreDiagnostics {
 public:
  struct Limits {
    std::size_t ringLines;
    qsizetype ringChars;
    qsizetype lineMaxChars;
  };
  // No reporter: panic and stderr events are not captured.
  CoreDiagnostics(shell::CrashManager& crashManager, std::shared_ptr<shell::CrashEventReporter> reporter, Limits limits);

  // One stderr line of the current process: dropped when empty or a polling
  // echo, else kept in the ring, written to the runtime log and the app log,
  // and reported when it tells of an action panic.
  void onStderrLine(const QString& raw);
  QStringList stderrLines() const { return QStringList(lines_.begin(), lines_.end()); }
  qsizetype stderrChars() const { return chars_; }
  void clearStderr();

  void reportStartFailure(const CoreStartException& e);
  // A crash record, after the stderr tail went out as an event of its own.
  void reportCoreFailure(const QString& error, std::optional<int> exitCode, const QString& source,
                         const std::optional<QString>& context, const QString& stackTrace);
  // A crash record once per process generation, so that a core that keeps
  // writing garbage cannot flood the crash log.
  void recordUndecodableOutput(std::int64_t session, const QString& what);

  // Whether `line` is the core's echo of a polling request.
  static bool isActionEchoLine(const QString& line);

 private:
  void appendToRing(QString line);
  void reportActionPanic(const QString& line);
  void dumpStderrOnExit(std::optional<int> exitCode, const QStringList& lines);

  shell::CrashManager& crashManager_;
  std::shared_ptr<shell::CrashEventReporter> reporter_;
  Limits limits_;
  std::deque<QString> lines_;
  qsizetype chars_ = 0;
  std::int64_t undecodableRecordedSession_ = -1;
};

}  // namespace qirvo::core
