// The plugin entries of the `me` page's interim menu: "Plugin Marketplace"
// opens the plugins page, "DNS" the DNS plugin's settings. Appended once at
// start-up, after the diagnostic id row:
//
//   plugins::appendPluginMenuRows(container);
#pragma once

#include <vector>

#include "app/state/provider/provider.h"
#include "app/ui/rows/list_item.h"

namespace qirvo::plugins {

// The two rows, acting on `container` while it lives.
std::vector<ui::ListItem> pluginMenuRows(state::ProviderContainer& container, const ui::RowEnvironment& env);
void appendPluginMenuRows(state::ProviderContainer& container);

}  // namespace qirvo::plugins
