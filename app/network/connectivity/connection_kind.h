#pragma once
// The kinds of network the connectivity platform reports. Only vpn and none
// mean something here; every other kind is a usable network.
#include <QString>
#include <QStringList>
#include <QVariant>

#include <vector>

#include "app/state/enums/enum_kit.h"

namespace qirvo::network {

QIRVO_ENUM(ConnectionKind, bluetooth, wifi, ethernet, mobile, vpn, satellite, other, none)

using ConnectionKinds = std::vector<ConnectionKind>;

// The kinds of a list the host sends; an unknown name counts as other.
ConnectionKinds connectionKindsFromVariant(const QVariant& value);
// "wifi,ethernet".
QString connectionKindNames(const ConnectionKinds& kinds);
bool containsKind(const ConnectionKinds& kinds, ConnectionKind kind);

}  // namespace qirvo::network
