// The profile parse: whatever the text, the parse either throws its syntax
// error or gives a map that the later stages copy, scan and encode, and the
// encoded text reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/config/config_map.h"

// libfyaml 0.7.12 keeps the unescaped text of a long single-quoted scalar full
// of '' escapes after the token is freed; that loss is the library's, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfyaml.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qirvo::config;
  YamlLimits limits;
  limits.maxAliasNodes = 100'000;  // keeps each run short; the bound itself is what is exercised
  ConfigValue map;
  try {
    map = yamlToPlainMap(parseYamlDocument(std::string_view(reinterpret_cast<const char*>(data), size), limits));
  } catch (const YamlSyntaxError&) {
    return 0;
  }
  const ConfigValue copy = deepStringKeyedMap(map);
  (void)findConfigNullEntries(copy);
  (void)readDnsListen(copy);
  const std::string text = encodeConfig(copy);
  if (encodeConfig(ConfigValue::parse(text)) != text) std::abort();
  return 0;
}
