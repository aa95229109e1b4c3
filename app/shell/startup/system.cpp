#include "app/shell/startup/system.h"

#include "app/shell/logging/app_logger.h"
#include "app/shell/settings/shared_settings.h"

namespace qirvo::shell {

std::shared_ptr<System> makeSystem(SystemEntry entry) {
  auto system = std::make_shared<System>();
  if (entry == SystemEntry::interactive && platform::tvLayoutSwitch()) {
    system->isTV = true;
    AppLogger::logWarning(QStringLiteral("APP"), QStringLiteral("TV layout forced on by QIRVO_TV_LAYOUT=1"));
  }
  return system;
}

}  // namespace qirvo::shell
