// The destinations of the navigation and the state of the navigation scaffold.
// Neither is ever stored.
#pragma once

#include <QUrl>
#include <optional>
#include <string>

#include "app/state/enums/state_enums.h"
#include "app/state/records/record.h"

namespace qirvo::state {

// A destination's icon: a code point of the Material icons font. Icons are
// shared objects and compare by identity.
struct NavigationIcon {
  char32_t codePoint = 0;
};

struct NavigationItem {
  records::Identity<NavigationIcon> icon;
  PageLabel label = PageLabel::dashboard;
  std::optional<std::string> description;  // never set
  // Gives the page's view.
  records::Callback<QUrl()> builder;
  // The page stays alive while another page is shown.
  bool keep = false;
  std::optional<std::string> path;  // never set
  // The layouts that offer this destination.
  records::List<NavigationItemMode> modes;
  QIRVO_RECORD(NavigationItem, icon, label, description, builder, keep, path, modes)
};

struct NavigationState {
  PageLabel pageLabel = PageLabel::dashboard;
  // The destinations shown: those of the layout that the settings keep.
  records::List<NavigationItem> navigationItems;
  // The destinations of the current layout before the settings filter.
  records::List<NavigationItem> allNavigationItems;
  ViewMode viewMode = ViewMode::desktop;
  std::optional<std::string> locale;  // the app setting's language
  std::int64_t currentIndex = 0;
  std::int64_t pageViewIndex = 0;
  QIRVO_RECORD(NavigationState, pageLabel, navigationItems, allNavigationItems, viewMode, locale, currentIndex,
               pageViewIndex)
};

}  // namespace qirvo::state
