#pragma once
#include "app/shell/logging/log_record.h"

namespace qirvo::shell {

// One destination of log events. The logger calls write() for one event at a time
// (never concurrently) and catches what it throws, output by output. flush() runs
// on the logger's flush thread and may overlap a write(): an output that buffers
// guards its own state.
class LogOutput {
 public:
  virtual ~LogOutput() = default;
  // Prepares the output before the logger serves; throws when it cannot.
  virtual void init() {}
  virtual void write(const LogRecord& record) = 0;
  // Pushes buffered text out (exit paths, the flush timer).
  virtual void flush() {}
};

}  // namespace qirvo::shell
