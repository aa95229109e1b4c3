#include "app/shell/logging/console_log_output.h"

#include <cstdio>
#include <memory>
#include <mutex>

namespace qirvo::shell {

namespace {

std::mutex& debugPrintMutex() {
  static auto* m = new std::mutex;
  return *m;
}

std::shared_ptr<const ConsoleWrite>& debugPrintSlot() {
  static auto* slot = new std::shared_ptr<const ConsoleWrite>(std::make_shared<const ConsoleWrite>(plainConsolePrint));
  return *slot;
}

}  // namespace

void plainConsolePrint(const QByteArray& utf8Text) {
  // One locked stdio call per line keeps lines from different threads whole.
  flockfile(stderr);
  fwrite_unlocked(utf8Text.constData(), 1, size_t(utf8Text.size()), stderr);
  fputc_unlocked('\n', stderr);
  funlockfile(stderr);
}

void debugPrint(const QByteArray& utf8Text) {
  std::shared_ptr<const ConsoleWrite> write;
  {
    std::lock_guard lock(debugPrintMutex());
    write = debugPrintSlot();
  }
  (*write)(utf8Text);
}

ConsoleWrite replaceDebugPrint(ConsoleWrite write) {
  auto next = std::make_shared<const ConsoleWrite>(write ? std::move(write) : ConsoleWrite(plainConsolePrint));
  std::lock_guard lock(debugPrintMutex());
  ConsoleWrite previous = *debugPrintSlot();
  debugPrintSlot() = std::move(next);
  return previous;
}

void ConsoleLogOutput::write(const LogRecord& record) {
  if (record.messageText.isEmpty()) return;
  write_(record.lineUtf8);
  if (!record.stackTrace.isEmpty()) write_(record.stackTrace.toUtf8());
}

void ConsoleLogOutput::flush() { std::fflush(stderr); }

}  // namespace qirvo::shell
