#include "app/services/api/device_name.h"

#include <QSysInfo>
#include <QtGlobal>

namespace qirvo::services {

QString resolveDeviceName(const std::optional<QString>& computerName, const DeviceNameSources& sources) {
  const QString hostName = sources.hostName ? sources.hostName() : QSysInfo::machineHostName();
  std::optional<QString> variable;
  if (sources.environment) {
    variable = sources.environment("COMPUTERNAME");
  } else if (qEnvironmentVariableIsSet("COMPUTERNAME")) {
    variable = qEnvironmentVariable("COMPUTERNAME");
  }
  for (const std::optional<QString>& candidate : {computerName, std::optional<QString>(hostName), variable}) {
    if (!candidate) continue;
    const QString trimmed = candidate->trimmed();
    if (!trimmed.isEmpty()) return trimmed;
  }
  return QString::fromLatin1(kUnknownDeviceName);
}

}  // namespace qirvo::services
