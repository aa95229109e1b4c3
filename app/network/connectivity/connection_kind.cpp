/*
 * Converts the host's list of network names to ConnectionKind values and back to text for display.
 */
#include "app/network/connectivity/connection_kind.h"

#include <algorithm>

namespace qirvo::network {

ConnectionKinds connectionKindsFromVariant(const QVariant& value) {
  ConnectionKinds kinds;
  // A value that does not convert to a string list gives an empty list, and so no kinds, which is
  // different from the kind none.
  for (const QString& name : value.toStringList()) {
    const auto kind = enums::enumFromName<ConnectionKind>(name.toStdString());
    kinds.push_back(kind.value_or(ConnectionKind::other));
  }
  return kinds;
}

QString connectionKindNames(const ConnectionKinds& kinds) {
  QStringList names;
  for (ConnectionKind k : kinds) names.append(QString::fromLatin1(enums::enumName(k).data(), enums::enumName(k).size()));
  return names.join(QLatin1Char(','));
}

bool containsKind(const ConnectionKinds& kinds, ConnectionKind kind) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

}  // namespace qirvo::network
