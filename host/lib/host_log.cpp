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

#include <QString>

#include "app/shell/logging/app_logger.h"

namespace qirvo::host {

HostLogSink appLoggerHostLogSink() {
  return [](HostLogLevel level, std::string_view tag, std::string_view message) {
    const QString t = QString::fromUtf8(tag.data(), static_cast<qsizetype>(tag.size()));
    const QString m = QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size()));
    auto& logger = shell::appLogger();
    switch (level) {
      case HostLogLevel::debug:
      case HostLogLevel::info: logger.tagInfo(t, m); break;
      case HostLogLevel::warning: logger.tagWarn(t, m); break;
      case HostLogLevel::error: logger.tagError(t, m); break;
    }
  };
}

}  // namespace qirvo::host
