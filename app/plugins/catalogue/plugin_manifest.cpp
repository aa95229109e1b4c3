/*
 * Turns a manifest with per-locale texts into one with plain strings, and recognises the asset
 * paths of manifests. localizePluginManifest() works on a copy and descends from the top-level
 * texts to the schema's fields and their options, with pickLocalizedText() choosing each string. A
 * structure that cannot be localized throws records::DecodeError.
 */
#include "app/plugins/catalogue/plugin_manifest.h"

#include <initializer_list>

namespace qirvo::plugins {

namespace {
const Json* member(const Json& object, std::string_view key) {
  const auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

std::string chosenText(const Json& value) {
  if (!value.is_string()) throw records::DecodeError(std::string("a localized text must be a text, got ") + value.type_name());
  return value.get<std::string>();
}

// Absent keys stay absent, while a key present with null becomes an empty text.
void localizeKeys(Json& object, std::initializer_list<const char*> keys, std::string_view locale) {
  for (const char* key : keys)
    if (const auto it = object.find(std::string(key)); it != object.end()) *it = pickLocalizedText(*it, locale);
}

Json localizedOption(const Json& option, std::string_view locale) {
  if (!option.is_object()) throw records::DecodeError("a schema option must be an object");
  Json copy = option;
  localizeKeys(copy, {"label", "description"}, locale);
  return copy;
}

Json localizedField(const Json& field, std::string_view locale) {
  if (!field.is_object()) throw records::DecodeError("a schema field must be an object");
  Json copy = field;
  localizeKeys(copy, {"label", "description", "placeholder", "suffix"}, locale);
  if (const auto options = copy.find("options"); options != copy.end() && options->is_array())
    for (Json& option : *options) option = localizedOption(option, locale);
  return copy;
}
}  // namespace

std::string pickLocalizedText(const Json& value, std::string_view locale) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  // The empty object is dumped as "{}" here, which also guarantees that the last line has a first
  // value to take.
  if (!value.is_object() || value.empty()) return value.dump();
  // For "ja_JP" the language is "ja". A locale without an underscore is its own language, and the
  // second lookup merely repeats the first. The first key present decides: if its value is not a
  // text, that throws instead of trying the next key.
  const std::string_view language = locale.substr(0, locale.find('_'));
  for (std::string_view key : {locale, language, std::string_view("zh_CN"), std::string_view("en")})
    if (const Json* text = member(value, key)) return chosenText(*text);
  return chosenText(value.begin().value());
}

Json localizePluginManifest(const Json& manifest, std::string_view locale) {
  Json copy = manifest;
  if (!copy.is_object()) return copy;
  localizeKeys(copy, {"name", "description"}, locale);
  if (const auto schema = copy.find("configSchema"); schema != copy.end() && schema->is_object())
    if (const auto fields = schema->find("fields"); fields != schema->end() && fields->is_array())
      for (Json& field : *fields) field = localizedField(field, locale);
  return copy;
}

bool isPluginManifestAssetPath(std::string_view path) {
  constexpr std::string_view prefix = "assets/plugins/";
  constexpr std::string_view suffix = "/manifest.json.enc";
  // The length check matters because prefix and suffix can share a slash:
  // "assets/plugins/manifest.json.enc" has 32 characters, matches both ends, but falls short of 15
  // + 18 = 33. Without it the subtraction below would wrap around.
  if (path.size() < prefix.size() + suffix.size() || !path.starts_with(prefix) || !path.ends_with(suffix)) return false;
  const std::string_view folder = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
  return !folder.empty() && folder.find('/') == std::string_view::npos;
}

}  // namespace qirvo::plugins
