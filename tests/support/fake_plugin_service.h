/*
 * Answers plugin runs through the replaceable function in chain and keeps the installed plugins as
 * a plain list that a test can set and read. The static factories differ in the chain they put in;
 * withDnsOptimize also fills the installed list, and its chain reads that list back. A call to
 * updatePluginConfig therefore changes what the next applyPlugins run of that fake returns.
 */
#pragma once
// Plugin services for apply-run tests: the chain's answer is a function of the
// map, installed plugins and stored settings are in memory.
//
//   auto plugins = test::FakePluginService::addsNull();
//   auto plugins = test::FakePluginService::withDnsOptimize("127.0.0.1:1053");
#include <QCoroTask>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/plugins/plugin_service.h"

namespace qirvo::test {

class FakePluginService : public plugins::PluginService {
 public:
  std::function<plugins::PluginChainResult(nlohmann::ordered_json)> chain = [](nlohmann::ordered_json config) {
    return plugins::PluginChainResult{.config = std::move(config), .logs = {plugins::kNoEnabledPluginsLog}};
  };
  std::vector<plugins::PluginDetail> installed;
  // Updates in call order, including those whose id matches no installed plugin.
  std::vector<std::pair<std::string, records::Map<std::string, records::OpenJson>>> configUpdates;
  int chainRuns = 0;

  QCoro::Task<plugins::PluginChainResult> applyPlugins(nlohmann::ordered_json config) override {
    // Counted before the chain is called, so a run whose chain throws still counts.
    ++chainRuns;
    co_return chain(std::move(config));
  }
  QCoro::Task<std::vector<plugins::PluginDetail>> getInstalledPlugins() override { co_return installed; }
  QCoro::Task<void> updatePluginConfig(std::string pluginId,
                                       records::Map<std::string, records::OpenJson> config) override {
    // The changed record is assigned over the old one, and a detail without an installed record
    // stays as it is. The id and config are moved from after the loop, because each pass still
    // reads them.
    for (auto& detail : installed)
      if (detail.plugin.id == pluginId && detail.installed)
        detail.installed = detail.installed->with(&plugins::InstalledPlugin::config, config);
    configUpdates.emplace_back(std::move(pluginId), std::move(config));
    co_return;
  }

  static std::shared_ptr<FakePluginService> identity() { return std::make_shared<FakePluginService>(); }

  // One plugin that sets a null nameserver-policy entry and says so.
  static std::shared_ptr<FakePluginService> addsNull(std::string key = "+.added.example") {
    auto fake = std::make_shared<FakePluginService>();
    // The key is captured by value because the chain runs after this factory has returned.
    fake->chain = [key](nlohmann::ordered_json config) {
      // Missing maps are created on the way: an empty config becomes dns, nameserver-policy,
      // "+.added.example": null with the default key. Policies already there are kept.
      config["dns"]["nameserver-policy"][key] = nullptr;
      return plugins::PluginChainResult{
          .config = std::move(config),
          .logs = {"[null-adder] ran", "[null-adder] introduced null entries: dns.nameserver-policy[" + key + "]"},
          .success = true,
          .appliedCount = 1};
    };
    return fake;
  }

  // A chain whose script answered a list instead of a map.
  static std::shared_ptr<FakePluginService> returnsList() {
    auto fake = std::make_shared<FakePluginService>();
    // The incoming config is dropped, and the array [1, 2] is returned marked as a success.
    fake->chain = [](nlohmann::ordered_json) {
      return plugins::PluginChainResult{
          .config = nlohmann::ordered_json::array({1, 2}),
          .logs = {"[lister] ran"},
          .success = true,
          .appliedCount = 1};
    };
    return fake;
  }

  // "dns-optimize" installed and enabled; its chain sets dns.listen to its
  // stored "listen" (or the schema default when there is none).
  static std::shared_ptr<FakePluginService> withDnsOptimize(std::string schemaDefault,
                                                            std::optional<std::string> storedListen = std::nullopt) {
    auto fake = std::make_shared<FakePluginService>();
    plugins::PluginConfigField field;
    field.key = "listen";
    field.type = state::PluginConfigFieldType::text;
    field.label = "Listen";
    field.defaultValue = records::OpenJson(std::move(schemaDefault));
    plugins::Plugin plugin;
    plugin.id = plugins::kDnsPluginId;
    plugin.name = "DNS Optimize";
    plugin.configSchema = plugins::PluginConfigSchema{.fields = {field}};
    plugins::InstalledPlugin installed;
    installed.pluginId = plugins::kDnsPluginId;
    installed.enabled = true;
    if (storedListen) installed.config = installed.config.with("listen", records::OpenJson(*storedListen));
    plugins::PluginDetail detail;
    detail.plugin = plugin;
    detail.installed = installed;
    fake->installed.push_back(detail);
    // The chain is stored inside the fake itself, so capturing a shared_ptr would form a cycle and
    // the fake would never be freed. The chain must run while the fake lives.
    std::weak_ptr<FakePluginService> weak = fake;
    fake->chain = [weak](nlohmann::ordered_json config) {
      auto self = weak.lock();
      // Looked up at run time, so a listen value stored later by updatePluginConfig is seen. The
      // first entry must still exist and have its installed record.
      const auto& detail = self->installed.front();
      // When no address is resolved, dns.listen stays as the incoming config had it.
      if (auto listen = plugins::resolveDnsPluginListen(detail, detail.installed->config))
        config["dns"]["listen"] = *listen;
      return plugins::PluginChainResult{.config = std::move(config), .logs = {"[dns-optimize] ran"}, .success = true,
                                        .appliedCount = 1};
    };
    return fake;
  }
};

}  // namespace qirvo::test
