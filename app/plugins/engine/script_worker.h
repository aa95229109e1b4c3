// The one thread every script phase runs on: its stack is large enough for the
// engine's own recursion limits (C calls 1,000, script calls 10,000), which are
// what bounds a deeply recursing script.
#pragma once

#include <QThreadPool>

namespace qirvo::plugins::engine {

inline constexpr unsigned kScriptWorkerStackBytes = 8u * 1024u * 1024u;

QThreadPool& scriptWorker();

}  // namespace qirvo::plugins::engine
