// The one thread every script phase runs on. The engine ends a phase whose C
// stack passes the heap's stack limit (1 MiB) or whose C calls nest 1,000 deep;
// the rest of this stack is headroom for the work between two of its checks
// and for the code around the engine.
#pragma once

#include <QThreadPool>

namespace qirvo::plugins::engine {

inline constexpr unsigned kScriptWorkerStackBytes = 8u * 1024u * 1024u;

QThreadPool& scriptWorker();

}  // namespace qirvo::plugins::engine
