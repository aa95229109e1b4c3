#include "host/lib/host_log.h"

#include <QtGlobal>
#include <string>

namespace qirvo::host {

HostLogSink defaultHostLogSink() {
  return [](HostLogLevel level, std::string_view tag, std::string_view message) {
    std::string line;
    line.reserve(tag.size() + message.size() + 3);
    line.append("[").append(tag).append("] ").append(message);
    switch (level) {
      case HostLogLevel::debug: qDebug("%s", line.c_str()); break;
      case HostLogLevel::info: qInfo("%s", line.c_str()); break;
      case HostLogLevel::warning: qWarning("%s", line.c_str()); break;
      case HostLogLevel::error: qCritical("%s", line.c_str()); break;
    }
  };
}

}  // namespace qirvo::host
