#pragma once
// Sealed official plugins in a directory bundle, a test key pair in the
// process's box, the secure store over a scripted host, and a fake clock: what
// the plugin store, manager, actions and providers are tested against.
//
//   PluginRig rig;
//   rig.addPlugin(rig.manifest("dns", 10).with("isRequired", true));
//   auto repo = rig.repository();
#include <QCoreApplication>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/network/assets/asset_bundle.h"
#include "app/plugins/store/plugin_repository.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/shell/sensitive/unsafe_box.h"
#include "app/state/async/fake_time.h"
#include "app/state/persist/secure_storage.h"
#include "tests/app/config/wait_task.h"
#include "tests/app/state/persist/fake_secure_host.h"
#include "tests/support/temp_dir.h"
#include "tools/standins/sealing/seal_for_app.h"

namespace qirvo::plugins::test {

using records::Json;

// One key pair per test program: making one takes a while.
inline const standins::StandInKeyPair& testKeys() {
  static const standins::StandInKeyPair keys = standins::makeStandInKeyPair();
  return keys;
}
inline void configureTestBox() {
  shell::UnsafeBox::configure(QString::fromStdString(testKeys().privateJwk), QString::fromStdString(testKeys().publicJwk));
}

// A manifest with the required keys; the script file is "<id>.js".
inline Json manifest(const std::string& id, int priority, const std::string& placement = "normal") {
  return Json{{"id", id},           {"name", id},         {"description", "about " + id},
              {"version", "1.0.0"}, {"author", "qirvo"}, {"tags", Json::array()},
              {"placement", placement}, {"priority", priority}, {"scriptFile", id + ".js"}};
}

class PluginRig {
 public:
  PluginRig() {
    configureTestBox();
    shell::viewerLogBuffer().clear();
    storage->installHostChannel();
    assets->configure(std::make_shared<network::DirectoryAssetBundle>(QString::fromStdString(dir.str())));
  }
  ~PluginRig() { shell::UnsafeBox::configure(); }

  // Seals a file of the bundle.
  void seal(const std::string& key, const std::string& plain) {
    qirvo::test::writeFile(dir / key, standins::sealForApp(testKeys().publicJwk, plain));
  }
  // A plugin folder: its sealed manifest and its sealed script.
  void addPlugin(const Json& manifest, const std::string& script = "function process(c) { return c; }") {
    const std::string id = manifest.at("id").get<std::string>();
    seal("assets/plugins/" + id + "/manifest.json.enc", manifest.dump());
    if (manifest.contains("scriptFile") && manifest["scriptFile"].is_string())
      seal("assets/plugins/" + id + "/" + manifest["scriptFile"].get<std::string>() + ".enc", script);
  }
  void remove(const std::string& key) { std::filesystem::remove(dir / key); }

  std::shared_ptr<PluginRepository> repository(const std::string& locale = "en") {
    return std::make_shared<PluginRepository>(storage, assets, locale, time);
  }

  // The stored JSON of a key; null when absent.
  Json stored(const std::string& key) const {
    const auto it = host.store.find(key);
    return it == host.store.end() ? Json() : Json::parse(it->second);
  }
  void store(const std::string& key, const Json& value) { host.store[key] = value.dump(); }
  // The stored installed list as (id, order, enabled) texts "id:order" with "-" for disabled.
  std::vector<std::string> installedRows() const {
    std::vector<std::string> rows;
    const Json list = stored(kInstalledPluginsKey);
    if (list.is_null()) return rows;
    for (const Json& r : list["plugins"])
      rows.push_back(r["pluginId"].get<std::string>() + ":" + std::to_string(r["order"].get<long long>()) +
                     (r["enabled"].get<bool>() ? "" : "-"));
    return rows;
  }
  int writesOf(const std::string& key) const {
    int n = 0;
    for (const auto& call : host.calls)
      if (call.method == "write" && call.arguments.value("key").toString().toStdString() == key) ++n;
    return n;
  }

  template <class T>
  static T wait(QCoro::Task<T> task) {
    return config::test::waitOrThrow(std::move(task));
  }

  qirvo::test::TempDir dir{"plugins"};
  platform::Messenger messenger;
  qirvo::test::FakeSecureHost host{messenger};
  std::shared_ptr<async::FakeTime> time = std::make_shared<async::FakeTime>();
  std::shared_ptr<state::SecureStorage> storage = std::make_shared<state::SecureStorage>(messenger);
  std::shared_ptr<network::UpdatableAssets> assets = std::make_shared<network::UpdatableAssets>();
};

}  // namespace qirvo::plugins::test
