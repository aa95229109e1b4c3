#pragma once
// Line texts on the process's console. The full logger writes through the
// replaceable debug-print function (the crash-reporting client wraps it while it
// runs, so those lines reach it too); the fallback logger prints plainly.
#include <functional>

#include "app/shell/logging/log_output.h"

namespace qirvo::shell {

using ConsoleWrite = std::function<void(const QByteArray& utf8Text)>;

// Writes one text and a line feed to standard error.
void plainConsolePrint(const QByteArray& utf8Text);

// The process-wide debug-print function; plainConsolePrint unless replaced.
// Safe to call and replace from any thread.
void debugPrint(const QByteArray& utf8Text);
ConsoleWrite replaceDebugPrint(ConsoleWrite write);  // returns the previous one

class ConsoleLogOutput : public LogOutput {
 public:
  explicit ConsoleLogOutput(ConsoleWrite write) : write_(std::move(write)) {}
  void write(const LogRecord& record) override;
  void flush() override;

 private:
  ConsoleWrite write_;
};

}  // namespace qirvo::shell
