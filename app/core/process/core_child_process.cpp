#include "app/core/process/core_child_process.h"

#include <QProcess>
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "app/platform/child_process.h"
#include "app/state/async/call_soon.h"

namespace qirvo::core {

void takeLines(QByteArray& buffer, bool atEnd, const std::function<void(QByteArrayView)>& line, qsizetype* scanned) {
  const char* const begin = buffer.constData();
  const char* const end = begin + buffer.size();
  const char* start = begin;
  // Where the search for the first line end goes on; later lines start afresh.
  const char* from = begin + (scanned ? std::clamp<qsizetype>(*scanned, 0, buffer.size()) : 0);
  while (start < end) {
    // Lines end in LF nearly always: look for that, then for a CR before it.
    const char* lf = static_cast<const char*>(std::memchr(from, '\n', end - from));
    const char* stop = lf ? lf : end;
    const char* cr = static_cast<const char*>(std::memchr(from, '\r', stop - from));
    const char* p = cr ? cr : lf;
    if (!p) {
      from = end;
      break;
    }
    if (*p == '\r' && p + 1 == end && !atEnd) {  // a LF may follow
      from = p;
      break;
    }
    line(QByteArrayView(start, p - start));
    if (*p == '\r' && p + 1 < end && p[1] == '\n') ++p;
    start = from = p + 1;
  }
  if (atEnd && start < end) {
    line(QByteArrayView(start, end - start));
    start = from = end;
  }
  if (scanned) *scanned = from - start;
  buffer.remove(0, start - begin);
}

CoreChildProcess::CoreChildProcess() : process_(new QProcess()) {}

CoreChildProcess::~CoreChildProcess() {
  disconnectReaders();
  stdinPipe_.close();
  if (process_->state() != QProcess::NotRunning) {
    QObject::connect(process_, &QProcess::finished, process_, &QObject::deleteLater);
    process_->kill();
  } else {
    process_->deleteLater();
  }
}

QCoro::Task<std::shared_ptr<CoreChildProcess>> CoreChildProcess::launch(QString path) {
  std::shared_ptr<CoreChildProcess> child(new CoreChildProcess());
  QProcess* p = child->process_;
  // A group of its own: the terminal's Ctrl-C is the app's to handle, and the
  // core ends when the app stops it (or closes its stdin by ending).
  platform::prepareChildProcess(*p, true);
  child->stdinPipe_.attachAsStdin(*p);
  p->setProgram(path);
  p->setArguments({});
  async::Completer<void> started;
  QObject::connect(p, &QProcess::started, p, [started]() mutable { started.complete(); });
  QObject::connect(p, &QProcess::errorOccurred, p, [started, p](QProcess::ProcessError error) mutable {
    if (error == QProcess::FailedToStart) started.completeError(std::runtime_error(p->errorString().toStdString()));
  });
  // Connected before the readers, so the exit code is in before they hear of the end.
  std::weak_ptr<CoreChildProcess> weak = child;
  QObject::connect(p, &QProcess::finished, p, [weak](int code, QProcess::ExitStatus status) {
    auto c = weak.lock();
    if (!c) return;
    c->ended_ = true;
    c->stdinPipe_.close();
    c->exited_.complete(status == QProcess::CrashExit ? -code : code);
  });
  p->start(QIODevice::ReadWrite);
  child->stdinPipe_.releaseChildEnd();
  co_await started.future();
  child->pid_ = p->processId();
  child->stdinPipe_.setPeer(child->pid_);
  co_return child;
}

void CoreChildProcess::connectReaders(Readers readers) {
  disconnectReaders();
  readers_ = std::move(readers);
  stdoutConnection_ = QObject::connect(process_, &QProcess::readyReadStandardOutput, process_, [this] { readStdout(false); });
  stderrConnection_ = QObject::connect(process_, &QProcess::readyReadStandardError, process_, [this] { readStderr(false); });
  endConnection_ = QObject::connect(process_, &QProcess::finished, process_, [this] { readToTheEnd(); });
  if (ended_) {
    // A core that exits at once can be gone before anyone listened: its end
    // is told in the next turn, as the signal would have told it.
    std::weak_ptr<CoreChildProcess> weak = weak_from_this();
    async::callSoon([weak] {
      if (auto c = weak.lock(); c && c->endConnection_) c->readToTheEnd();
    });
  }
}

void CoreChildProcess::readToTheEnd() {
  QObject::disconnect(endConnection_);
  // The handlers may drop the last owner of this object: keep what runs here.
  const Readers readers = readers_;
  readStderr(true);
  if (readers.stderrEnded) readers.stderrEnded();
  readStdout(true);
  if (readers.ended) readers.ended();
}

void CoreChildProcess::disconnectReaders() {
  QObject::disconnect(stdoutConnection_);
  QObject::disconnect(stderrConnection_);
  QObject::disconnect(endConnection_);
  readers_ = {};
}

void CoreChildProcess::readStdout(bool atEnd) {
  stdoutBuf_ += process_->readAllStandardOutput();
  // A copy: a line's handler may disconnect the readers.
  const auto handler = readers_.stdoutLine;
  if (handler) {
    const QByteArray& holder = stdoutBuf_;
    takeLines(stdoutBuf_, atEnd, [&](QByteArrayView line) { handler(line, holder); }, &stdoutScanned_);
  } else {
    stdoutBuf_.clear();
    stdoutScanned_ = 0;
  }
}

void CoreChildProcess::readStderr(bool atEnd) {
  stderrBuf_ += process_->readAllStandardError();
  const auto handler = readers_.stderrLine;
  if (handler) takeLines(stderrBuf_, atEnd, handler);
  else stderrBuf_.clear();
}

void CoreChildProcess::terminate() {
  if (!ended_) process_->terminate();
}

void CoreChildProcess::kill() {
  if (!ended_) process_->kill();
}

}  // namespace qirvo::core
