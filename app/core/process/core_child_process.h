#pragma once
// CoreChildProcess: one run of the core executable. It starts the program with
// no arguments and the app's own environment, gives it a stdin pipe of our own
// (CoreStdinPipe), splits its stdout and stderr into lines (LF, CR LF or CR) and
// reports its end. It knows nothing of the protocol or of process generations.
//
// A QProcess destroyed while its child runs would block to reap it: the child is
// killed and its QProcess deleted once it has ended.
#include <QByteArray>
#include <QByteArrayView>
#include <QCoroTask>
#include <QMetaObject>
#include <QString>
#include <functional>
#include <memory>

#include "app/core/process/core_stdin_pipe.h"
#include "app/state/async/completer.h"

class QProcess;

namespace qirvo::core {

class CoreChildProcess : public std::enable_shared_from_this<CoreChildProcess> {
 public:
  struct Readers {
    // The line's bytes are valid only during the call. A stdout line comes with
    // the buffer that holds it: a copy of that (which shares the bytes) keeps
    // them.
    std::function<void(QByteArrayView line, const QByteArray& holder)> stdoutLine;
    std::function<void(QByteArrayView)> stderrLine;
    std::function<void()> stderrEnded;  // every stderr line has been given
    // The process ended and every stdout line has been given (stderr first,
    // so that its tail is complete when the end is handled).
    std::function<void()> ended;
  };

  // Throws when the program cannot be started.
  static QCoro::Task<std::shared_ptr<CoreChildProcess>> launch(QString path);
  ~CoreChildProcess();
  CoreChildProcess(const CoreChildProcess&) = delete;
  CoreChildProcess& operator=(const CoreChildProcess&) = delete;

  void connectReaders(Readers readers);
  void disconnectReaders();

  qint64 pid() const { return pid_; }
  bool hasEnded() const { return ended_; }
  // The exit code; a process killed by a signal gives minus the signal number.
  async::Future<int> exited() const { return exited_.future(); }
  CoreStdinPipe& stdinPipe() { return stdinPipe_; }
  void terminate();
  void kill();

 private:
  CoreChildProcess();
  void readToTheEnd();
  void readStdout(bool atEnd);
  void readStderr(bool atEnd);

  QProcess* process_ = nullptr;
  CoreStdinPipe stdinPipe_;
  qint64 pid_ = 0;
  bool ended_ = false;
  async::Completer<int> exited_;
  QByteArray stdoutBuf_;
  qsizetype stdoutScanned_ = 0;
  QByteArray stderrBuf_;
  Readers readers_;
  QMetaObject::Connection stdoutConnection_;
  QMetaObject::Connection stderrConnection_;
  QMetaObject::Connection endConnection_;
};

// Hands each complete line (LF, CR LF or CR) at the front of `buffer` to
// `line` and drops it; at the end of the stream the rest is a line too.
// `scanned`, kept from one call to the next, counts the bytes at the front of
// the rest already searched for a line end: a long line that comes in many
// chunks is searched once, not again for every chunk.
void takeLines(QByteArray& buffer, bool atEnd, const std::function<void(QByteArrayView)>& line,
               qsizetype* scanned = nullptr);

}  // namespace qirvo::core
