// The one chain executor of the process, with its script runner and the
// application facts the scripts see (fixed when first read).
#pragma once

#include <memory>

#include "app/plugins/chain/plugin_chain_executor.h"
#include "app/state/provider/provider.h"

namespace qirvo::plugins {

// Settings of the engine limits; tests shorten the time-out.
extern const state::Provider<engine::ScriptLimits> pluginScriptLimitsProvider;

// Keep-alive; "platform" is "macos".
extern const state::Provider<std::shared_ptr<PluginChainExecutor>> pluginChainExecutorProvider;

// The chain over a parsed configuration map: the map moves in and out, the
// working map between phases is shared, never copied.
engine::ScriptMap scriptMapFrom(nlohmann::ordered_json config);
nlohmann::ordered_json configFrom(const engine::ScriptMap& map);

}  // namespace qirvo::plugins
