// The "DNS" entry of the advanced settings: the settings of the DNS plugin in
// the plugin configuration editor, the plugins page when that plugin is not
// installed, or a note when it has nothing to configure.
//
//   co_await openDnsPluginSettings(Nav.navigator, context, container);
#pragma once

#include <QCoroTask>
#include <optional>
#include <vector>

#include "app/plugins/models/plugin_models.h"
#include "app/state/provider/provider.h"
#include "app/ui/ports/view_context.h"

namespace qirvo::ui {
class Navigator;
}

namespace qirvo::plugins {

// The first entry of the DNS plugin's id.
std::optional<PluginDetail> findDnsPlugin(const std::vector<PluginDetail>& installed);

// Completes when the editor or the note has closed, or at once after pushing a
// page; throws nothing of its own.
QCoro::Task<void> openDnsPluginSettings(ui::Navigator* navigator, ui::ViewContextPtr context,
                                        state::ProviderContainer& container);

}  // namespace qirvo::plugins
