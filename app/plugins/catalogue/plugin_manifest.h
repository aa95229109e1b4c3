// The manifest of an official plugin as its sealed file holds it: the keys of
// a Plugin without "script", plus "scriptFile". Localized texts may be objects
// from locale keys ("zh_CN", "en", "ja") to texts.
#pragma once

#include <string>
#include <string_view>

#include "app/state/records/value_traits.h"

namespace qirvo::plugins {

using records::Json;

// A text as it is; an object: the exact locale, its language, "zh_CN", "en",
// then its first value (which must be a text, else records::DecodeError);
// null or absent: ""; anything else its JSON text.
std::string pickLocalizedText(const Json& value, std::string_view locale);

// A copy with name, description and the schema's field and option texts
// localized; the argument stays as it is.
Json localizePluginManifest(const Json& manifest, std::string_view locale);

// "assets/plugins/<non-empty folder>/manifest.json.enc", nothing deeper.
bool isPluginManifestAssetPath(std::string_view path);

}  // namespace qirvo::plugins
