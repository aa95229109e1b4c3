// Enumerations of the backend services: where a managed-asset manifest came
// from and how far an asset update has come.
#pragma once

#include "app/state/enums/enum_kit.h"

namespace qirvo::state {

QIRVO_ENUM(AssetUpdateManifestPayloadSource, bundled, cached, downloaded)
QIRVO_ENUM(AssetUpdatePhase, downloadingManifest, downloadingFiles, completed)

}  // namespace qirvo::state
