#pragma once
// The identity of this device that the account requests send: the installation
// id and a device name chosen from the computer's name, the host name and the
// environment.
#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace qirvo::platform {
class DeviceInfo;
}

namespace qirvo::services {

inline constexpr const char* kUnknownDeviceName = "Unknown Device";

// The fallbacks behind the computer's name; the machine's own when unset.
struct DeviceNameSources {
  std::function<QString()> hostName;
  std::function<std::optional<QString>(const char* name)> environment;
};

// The first of the computer name, the local host name and "COMPUTERNAME" that
// is not blank, trimmed; "Unknown Device" when all are.
QString resolveDeviceName(const std::optional<QString>& computerName, const DeviceNameSources& sources = {});

struct DeviceIdentity {
  std::function<QCoro::Task<QString>()> installationId;  // the process's installation id when unset
  std::shared_ptr<platform::DeviceInfo> deviceInfo;      // scutil through the tool runner when unset
  DeviceNameSources nameSources;
};

}  // namespace qirvo::services
