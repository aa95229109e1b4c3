#include "app/services/endpoint/discovery_settings.h"

#include <QStringList>

#include "app/shell/settings/test_seams.h"

namespace qirvo::services {

std::vector<std::string> builtInPublicDohServers() {
  if (const std::optional<QString> seam = platform::testSeam(kPublicDohServersVariable)) {
    std::vector<std::string> servers;
    for (const QString& server : seam->split(QLatin1Char(','), Qt::SkipEmptyParts))
      servers.push_back(server.trimmed().toStdString());
    return servers;
  }
  return {"https://dns.alidns.com/resolve", "https://doh.pub/resolve", "https://dns.google/resolve"};
}

}  // namespace qirvo::services
