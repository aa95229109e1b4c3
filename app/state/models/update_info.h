// What the remote configuration says about a newer version of the app, and
// what the update prompt does when the user accepts it.
#pragma once

#include <string>

#include "app/state/enums/state_enums.h"
#include "app/state/records/record.h"

namespace qirvo::state {

// JSON keys are the field names; an absent or null member gives false or "",
// a member of another kind fails the read.
struct UpdateInfo {
  bool hasUpdate = false;
  bool forceUpdate = false;
  bool promptUpdate = false;
  std::string latestVersion;
  std::string releaseNotes;
  QIRVO_RECORD(UpdateInfo, hasUpdate, forceUpdate, promptUpdate, latestVersion, releaseNotes)
};

// type "OPEN_URL" or "APK_DIRECT"; any other entry, or none, reads as openUrl.
// url and sha256 absent give "", another kind than a text fails the read.
struct UpdateAction {
  UpdateActionType type = UpdateActionType::openUrl;
  std::string url;
  std::string sha256;
  QIRVO_RECORD(UpdateAction, (type, jsonFallback(UpdateActionType::openUrl)), url, sha256)
};

}  // namespace qirvo::state
