/*
 * Builds the plugin catalogue from the sealed manifests and scripts. Each manifest path becomes a
 * Candidate that passes through checkManifest() and pluginOf(); the first problem sets its
 * warning, which drops that plugin and records its folder name as unloaded. Errors that escape as
 * exceptions from listing or checking end the load as a whole instead, and the caller gets no
 * catalogue. Manifests and scripts are opened in two batches, and results are matched back to
 * candidates by index.
 */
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

// Gives non-text values their JSON form, so a manifest without an id is reported as "null" in the
// mismatch warning.
std::string textOf(const Json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

std::string describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return describe(e);
  } catch (...) {
    return "unknown error";
  }
}

// One manifest path on its way to a plugin; `warning` ends it.
struct Candidate {
  std::string path;
  std::string folder;
  std::string folderName;
  Json manifest;
  std::string scriptFile;
  std::optional<std::string> warning;
};

// The manifest's checks before its script is opened. Throws for a load that
// must end as a whole.
void checkManifest(Candidate& c, EncryptedAssetLoader::Loaded opened) {
  try {
    // Rethrown so that a failed opening and a failed parse share the same warning; both cost just
    // this plugin.
    if (opened.error) std::rethrow_exception(opened.error);
    c.manifest = Json::parse(opened.text);
    if (!c.manifest.is_object())
      throw std::runtime_error(std::string("expected a JSON object, got ") + c.manifest.type_name());
  } catch (const std::exception& e) {
    c.warning = "Failed to load plugin manifest " + c.path + ": " + describe(e);
    return;
  }
  const Json id = c.manifest.value("id", Json());
  // The folder name stands in for the id when a plugin fails to load (unloadedIds), so the two
  // must be equal.
  if (!id.is_string() || id.get<std::string>() != c.folderName) {
    c.warning = "Plugin id mismatch in " + c.path + ": " + textOf(id);
    return;
  }
  const Json scriptFile = c.manifest.value("scriptFile", Json());
  // Outside the try above on purpose of effect: this exception reaches loadOfficialCatalogue() and
  // fails the whole load, whereas an absent, null or empty scriptFile below drops just the one
  // plugin.
  if (!scriptFile.is_null() && !scriptFile.is_string())
    throw std::runtime_error(std::string("scriptFile of ") + c.folderName + " is not a text but " + scriptFile.type_name());
  if (scriptFile.is_null() || scriptFile.get_ref<const std::string&>().empty()) {
    c.warning = "Missing scriptFile for plugin " + c.folderName;
    return;
  }
  c.scriptFile = scriptFile.get<std::string>();
  // Checked before any path is built: a script comes from its own folder only.
  if (c.scriptFile.find_first_of("/\\") != std::string::npos)
    c.warning = "Invalid scriptFile for plugin " + c.folderName + ": " + c.scriptFile;
}

std::string scriptPathOf(const Candidate& c) { return c.folder + "/" + c.scriptFile + ".enc"; }

std::optional<Plugin> pluginOf(Candidate& c, EncryptedAssetLoader::Loaded script, std::string_view locale) {
  if (script.error) {
    c.warning = "Failed to load script " + c.scriptFile + " from " + scriptPathOf(c) + ": " + describe(script.error);
    return std::nullopt;
  }
  // Plugin::fromJson reads one complete object, so the script text joins the manifest under
  // "script" before localizing and decoding.
  c.manifest["script"] = std::move(script.text);
  try {
    return Plugin::fromJson(localizePluginManifest(c.manifest, locale));
  } catch (const std::exception& e) {
    c.warning = "Failed to parse plugin " + c.folderName + ": " + describe(e);
    return std::nullopt;
  }
}
}  // namespace

// The pointer refers into `plugins`, so it is valid only while that vector is neither changed nor
// destroyed. Null when the id is not among the loaded plugins, even if it is in unloadedIds.
const Plugin* PluginCatalogue::find(std::string_view id) const {
  const auto it = std::find_if(plugins.begin(), plugins.end(), [&](const Plugin& p) { return p.id == id; });
  return it == plugins.end() ? nullptr : &*it;
}

std::optional<PluginCatalogue> loadOfficialCatalogue(const network::AssetBundle& bundle,
                                                     const EncryptedAssetLoader& loader, std::string_view locale) {
  // Every manifest is opened first, then every script their manifests name:
  // the openings dominate and run side by side. The warnings follow in path
  // order as one path after the other would give them.
  std::vector<Candidate> candidates;
  // Kept until the end rather than returned at once, so that the warnings of the candidates before
  // the failure are still logged ahead of it.
  std::optional<std::string> failure;
  try {
    std::vector<std::string> paths;
    for (const QString& key : network::loadAssetManifest(bundle)) {
      std::string path = key.toStdString();
      if (isPluginManifestAssetPath(path)) paths.push_back(std::move(path));
    }
    std::sort(paths.begin(), paths.end());
    std::vector<QString> manifestPaths;
    for (std::string& path : paths) {
      Candidate c;
      // "assets/plugins/dns-optimize/manifest.json.enc" gives the folder
      // "assets/plugins/dns-optimize" and the folder name "dns-optimize". Both are cut out before
      // `path` is moved away.
      c.folder = path.substr(0, path.rfind('/'));
      c.folderName = c.folder.substr(c.folder.rfind('/') + 1);
      c.path = std::move(path);
      manifestPaths.push_back(QString::fromStdString(c.path));
      candidates.push_back(std::move(c));
    }
    std::vector<EncryptedAssetLoader::Loaded> manifests = loader.loadStrings(manifestPaths);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      try {
        checkManifest(candidates[i], std::move(manifests[i]));
      } catch (const std::exception& e) {
        failure = describe(e);
        // Drops the failing candidate too. With a failure at index 2, candidates 0 and 1 still
        // have their scripts opened and their warnings logged, although the result will be none.
        candidates.resize(i);  // the paths after it were never reached
        break;
      }
    }
  } catch (const std::exception& e) {
    failure = describe(e);
    // The listing or the batch itself failed, so there is nothing to report per plugin.
    candidates.clear();
  }

  std::vector<QString> scriptPaths;
  std::vector<std::size_t> withScript;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (candidates[i].warning) continue;
    scriptPaths.push_back(QString::fromStdString(scriptPathOf(candidates[i])));
    withScript.push_back(i);
  }
  std::vector<EncryptedAssetLoader::Loaded> scripts = loader.loadStrings(scriptPaths);
  std::vector<std::optional<EncryptedAssetLoader::Loaded>> scriptOf(candidates.size());
  // Spreads the compact script list back over the candidate indices. If candidate 1 of three has a
  // warning, withScript is {0, 2} and scripts[1] goes to scriptOf[2].
  for (std::size_t k = 0; k < withScript.size(); ++k) scriptOf[withScript[k]] = std::move(scripts[k]);

  PluginCatalogue catalogue;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    Candidate& c = candidates[i];
    std::optional<Plugin> plugin;
    // A candidate without a warning was given a script above, so the optional is filled. When
    // pluginOf() returns none it has set the warning, which the else branch relies on.
    if (!c.warning) plugin = pluginOf(c, std::move(*scriptOf[i]), locale);
    if (plugin) {
      catalogue.plugins.push_back(std::move(*plugin));
    } else {
      warn(*c.warning);
      catalogue.unloadedIds.insert(c.folderName);
    }
  }
  if (failure) {
    warn("Failed to load official plugins: " + *failure);
    return std::nullopt;
  }
  return catalogue;
}

}  // namespace qirvo::plugins
