#include "app/shell/logging/stack_trace.h"

#include <execinfo.h>

#include <cstdlib>

namespace qirvo::shell {

QString currentStackTrace() {
  void* frames[32];
  const int n = backtrace(frames, 32);
  char** names = backtrace_symbols(frames, n);
  QString trace;
  for (int i = 0; names && i < n; ++i) trace += QString::fromLocal8Bit(names[i]) + QLatin1Char('\n');
  std::free(names);
  return trace;
}

}  // namespace qirvo::shell
