// The app bar of a page: its search state. Pages here add no actions and no
// edit mode, so those fields stay empty.
#pragma once

#include <QObject>
#include <optional>
#include <string>

#include "app/state/records/record.h"

namespace qirvo::ui {

// In search mode exactly when query is not none.
struct AppBarSearchState {
  records::Callback<void(const std::string&)> onSearch;
  std::optional<std::string> query;
  QIRVO_RECORD(AppBarSearchState, onSearch, query)
};

struct AppBarState {
  records::List<records::Identity<QObject>> actions;  // always empty
  std::optional<AppBarSearchState> searchState;
  std::optional<std::string> editState;  // always none
  QIRVO_RECORD(AppBarState, actions, searchState, editState)
};

}  // namespace qirvo::ui
