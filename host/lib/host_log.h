#pragma once
// The host's own log lines ("[TAG] message"). Components take a HostLogSink so the
// host program can route them into the application's logger once it exists; until
// then defaultHostLogSink() writes them through Qt's message handler.
#include <functional>
#include <string_view>

namespace qirvo::host {

enum class HostLogLevel { debug, info, warning, error };

using HostLogSink = std::function<void(HostLogLevel, std::string_view tag, std::string_view message)>;

HostLogSink defaultHostLogSink();

}  // namespace qirvo::host

namespace qirvo::host {

// Host lines through the application's tagged logger (console, rings and, once
// the application has started it, files), so that they are flushed with it.
HostLogSink appLoggerHostLogSink();

}  // namespace qirvo::host
