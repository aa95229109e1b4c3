#include "app/plugins/catalogue/official_catalogue.h"

#include <algorithm>
#include <stdexcept>

#include "app/plugins/catalogue/plugin_manifest.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"

namespace qirvo::plugins {

namespace {
void warn(const std::string& text) {
  shell::appLogger().tagWarn(QString::fromLatin1(kPluginLogTag), QString::fromStdString(text));
}
std::string describe(const std::exception& e) { return shell::describeErrorForLog(e).toStdString(); }

std::string textOf(const Json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// One manifest path; the plugin, or none after its warning.
std::optional<Plugin> loadOne(const std::string& path, const EncryptedAssetLoader& loader, std::string_view locale) {
  Json manifest;
  try {
    manifest = Json::parse(loader.loadString(QString::fromStdString(path)));
    if (!manifest.is_object()) throw std::runtime_error(std::string("expected a JSON object, got ") + manifest.type_name());
  } catch (const std::exception& e) {
    warn("Failed to load plugin manifest " + path + ": " + describe(e));
    return std::nullopt;
  }
  const std::string folder = path.substr(0, path.rfind('/'));
  const std::string folderName = folder.substr(folder.rfind('/') + 1);
  const Json id = manifest.value("id", Json());
  if (!id.is_string() || id.get<std::string>() != folderName) {
    warn("Plugin id mismatch in " + path + ": " + textOf(id));
    return std::nullopt;
  }
  const Json scriptFile = manifest.value("scriptFile", Json());
  if (!scriptFile.is_null() && !scriptFile.is_string())
    throw std::runtime_error(std::string("scriptFile of ") + folderName + " is not a text but " + scriptFile.type_name());
  if (scriptFile.is_null() || scriptFile.get_ref<const std::string&>().empty()) {
    warn("Missing scriptFile for plugin " + folderName);
    return std::nullopt;
  }
  const std::string& file = scriptFile.get_ref<const std::string&>();
  // Checked before any path is built: a script comes from its own folder only.
  if (file.find_first_of("/\\") != std::string::npos) {
    warn("Invalid scriptFile for plugin " + folderName + ": " + file);
    return std::nullopt;
  }
  const std::string scriptPath = folder + "/" + file + ".enc";
  try {
    manifest["script"] = loader.loadString(QString::fromStdString(scriptPath));
  } catch (const std::exception& e) {
    warn("Failed to load script " + file + " from " + scriptPath + ": " + describe(e));
    return std::nullopt;
  }
  try {
    return Plugin::fromJson(localizePluginManifest(manifest, locale));
  } catch (const std::exception& e) {
    warn("Failed to parse plugin " + folderName + ": " + describe(e));
    return std::nullopt;
  }
}
}  // namespace

const Plugin* PluginCatalogue::find(std::string_view id) const {
  const auto it = std::find_if(plugins.begin(), plugins.end(), [&](const Plugin& p) { return p.id == id; });
  return it == plugins.end() ? nullptr : &*it;
}

std::optional<PluginCatalogue> loadOfficialCatalogue(const network::AssetBundle& bundle,
                                                     const EncryptedAssetLoader& loader, std::string_view locale) {
  try {
    std::vector<std::string> paths;
    for (const QString& key : network::loadAssetManifest(bundle)) {
      std::string path = key.toStdString();
      if (isPluginManifestAssetPath(path)) paths.push_back(std::move(path));
    }
    std::sort(paths.begin(), paths.end());
    PluginCatalogue catalogue;
    for (const std::string& path : paths) {
      if (std::optional<Plugin> plugin = loadOne(path, loader, locale)) {
        catalogue.plugins.push_back(std::move(*plugin));
      } else {
        const std::string folder = path.substr(0, path.rfind('/'));
        catalogue.unloadedIds.insert(folder.substr(folder.rfind('/') + 1));
      }
    }
    return catalogue;
  } catch (const std::exception& e) {
    warn("Failed to load official plugins: " + describe(e));
    return std::nullopt;
  }
}

}  // namespace qirvo::plugins
