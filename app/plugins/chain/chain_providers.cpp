/*
 * Wires up the plugin chain and converts its configuration. The executor provider gathers the
 * application facts, a source for the helper script and the engine limits into one script runner,
 * and gives that to the executor. scriptMapFrom() and configFrom() translate between parsed JSON
 * and the map the scripts work on.
 */
#include "app/plugins/chain/chain_providers.h"

#include "app/network/geo/geo_file_manager.h"
#include "app/plugins/catalogue/encrypted_asset_loader.h"
#include "app/shell/startup/platform_info.h"
#include "app/state/models/runtime_app_state.h"

namespace qirvo::plugins {

const state::Provider<engine::ScriptLimits> pluginScriptLimitsProvider{
    "pluginScriptLimitsProvider", [](state::Ref&) { return engine::ScriptLimits{}; }, state::Lifetime::keepAlive};

const state::Provider<std::shared_ptr<PluginChainExecutor>> pluginChainExecutorProvider{
    "pluginChainExecutorProvider",
    [](state::Ref& ref) {
      const shell::PlatformInfo platform = ref.read(shell::platformInfoProvider);
      std::int64_t systemMajorVersion = 0;
      try {
        systemMajorVersion = ref.read(state::runtimeAppStateProvider).version;
      } catch (const std::exception&) {
        // An unseeded state (a container without the start-up record): no version known.
      }
      // Built together with the kept-alive executor, so a later change of the state it was read
      // from does not reach the scripts.
      const records::Json facts = {{"platform", "macos"},
                                   {"version", platform.packageInfo.version.toStdString()},
                                   {"buildNumber", platform.packageInfo.buildNumber.toStdString()},
                                   {"systemMajorVersion", systemMajorVersion}};
      std::shared_ptr<network::UpdatableAssets> assets = ref.read(network::updatableAssetsProvider);
      // The bundle is asked for when the helper is requested, not when the provider is built.
      // Capturing the shared pointer keeps the assets alive without holding on to `ref`.
      PluginScriptRunner::HelperSource helper = [assets] {
        return EncryptedAssetLoader(assets->bundle()).loadString(QString::fromLatin1(kHelperScriptAsset));
      };
      auto runner = std::make_shared<PluginScriptRunner>(facts, std::move(helper), ref.read(pluginScriptLimitsProvider));
      return std::make_shared<PluginChainExecutor>(std::move(runner));
    },
    state::Lifetime::keepAlive};

// Takes the configuration by value so that its members can be moved out; a caller that moves its
// argument in avoids a deep copy. Anything but an object gives an empty map.
engine::ScriptMap scriptMapFrom(nlohmann::ordered_json config) {
  engine::ScriptMap::Builder out;
  if (!config.is_object()) return std::move(out).build();
  // Goes through the underlying object type to get mutable values that can be moved from.
  for (auto& [key, value] : config.get_ref<nlohmann::ordered_json::object_t&>())
    out.set(key, records::OpenJson(std::move(value)));
  return std::move(out).build();
}

nlohmann::ordered_json configFrom(const engine::ScriptMap& map) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [key, value] : map) out[key] = value.json();
  return out;
}

}  // namespace qirvo::plugins
