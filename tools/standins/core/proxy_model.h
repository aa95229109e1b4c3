#pragma once
// What the stand-in keeps of a pushed configuration: proxies, groups with their
// current choice, and providers, in the shapes the app reads back.
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tools/standins/core/scenario.h"

namespace qirvo::standin {

struct ModelProxy {
  std::string name;
  std::string type;  // as written in the configuration
  Json clientExtra;  // "x-client-extra" as written (the card's chips); null when absent
};

struct ModelGroup {
  std::string name;
  std::string type;  // the core's form: Selector, URLTest, Fallback, LoadBalance, Relay
  std::string now;
  std::vector<std::string> all;
  bool hidden = false;
  std::string testUrl;
  std::string icon;
};

struct ModelProvider {
  std::string name;
  std::string kind;     // "Proxy" or "Rule"
  std::string vehicle;  // "HTTP" or "File"
  std::string path;
  int count = 0;
  std::string updateAt;
};

class ProxyModel {
 public:
  // Replaces the model with the one of `config`; on an error text the model is unchanged.
  std::string load(const Json& config, const Json& selectedMap, const std::string& testUrl);

  Json proxiesJson() const;  // the reply of getProxies
  std::string changeProxy(const std::string& group, const std::string& proxy);
  bool knows(const std::string& name) const;

  Json providersJson() const;
  std::optional<Json> providerJson(const std::string& name) const;
  std::string updateProvider(const std::string& name);
  std::string sideLoadProvider(const std::string& name, const std::string& content);

  bool tunEnabled() const { return tunEnabled_; }
  const std::string& logLevel() const { return logLevel_; }

 private:
  ModelGroup* findGroup(const std::string& name);
  ModelProvider* findProvider(const std::string& name);
  // Hashed name lookups, rebuilt with every loaded model: a group of thousands
  // of proxies is tested a thousand at a time.
  void reindex();

  std::vector<ModelProxy> proxies_;
  std::vector<ModelGroup> groups_;  // configuration order, GLOBAL last
  std::vector<ModelProvider> providers_;
  std::unordered_map<std::string, std::size_t> groupIndex_;
  std::unordered_map<std::string, std::unordered_set<std::string>> groupMembers_;
  std::unordered_set<std::string> proxyNames_;
  bool tunEnabled_ = false;
  std::string logLevel_;
};

std::string isoTimeNow();

}  // namespace qirvo::standin
