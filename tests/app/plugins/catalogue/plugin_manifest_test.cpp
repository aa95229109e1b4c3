#include <gtest/gtest.h>

#include "app/plugins/catalogue/plugin_manifest.h"

namespace qirvo::plugins {
namespace {

TEST(PickLocalizedTextTest, LocaleLanguageChineseEnglishFirst) {
  struct Row {
    const char* what;
    const char* value;
    const char* locale;
    const char* text;
  };
  const std::vector<Row> rows = {
      {"a text", R"("plain")", "en_US", "plain"},
      {"the exact locale", R"({"en": "E", "zh_TW": "T", "zh": "Z"})", "zh_TW", "T"},
      {"the language", R"({"en": "E", "zh": "Z", "zh_CN": "C"})", "zh_TW", "Z"},
      {"no exact key, no bare language: zh_CN", R"({"en": "E", "zh_CN": "C"})", "zh_TW", "C"},
      {"then en", R"({"fr": "F", "en": "E"})", "de_DE", "E"},
      {"only ja for en_US: its first value", R"({"ja": "J"})", "en_US", "J"},
      {"a locale without country", R"({"en": "E", "ja": "J"})", "ja", "J"},
      {"null", "null", "en", ""},
      {"a number", "42", "en", "42"},
      {"an empty object", "{}", "en", "{}"},
      {"a list", "[1,2]", "en", "[1,2]"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(pickLocalizedText(Json::parse(row.value), row.locale), row.text) << row.what;
  EXPECT_THROW(pickLocalizedText(Json::parse(R"({"en": 5})"), "en"), records::DecodeError);
  EXPECT_THROW(pickLocalizedText(Json::parse(R"({"ja": ["x"]})"), "en"), records::DecodeError) << "the first value";
}

TEST(LocalizePluginManifestTest, LocalizesTheMarkedTextsOfACopy) {
  const Json manifest = Json::parse(R"({
    "id": "dns", "name": {"en": "DNS", "zh_CN": "域名"}, "description": null, "version": {"en": "kept"},
    "configSchema": {"fields": [
      {"key": "mode", "type": "select", "label": {"en": "Mode"}, "description": {"zh_CN": "模式"},
       "placeholder": {"en": "pick"}, "suffix": {"en": "ms"}, "default": {"en": "not localized"},
       "options": [{"value": "a", "label": {"en": "A", "zh_CN": "甲"}, "description": {"en": "first"}}, {"value": "b", "label": "B"}]},
      {"key": "port", "type": "number", "label": "Port"}
    ]}})");
  const Json before = manifest;
  const Json zh = localizePluginManifest(manifest, "zh_CN");
  EXPECT_EQ(manifest, before) << "the argument is untouched";
  EXPECT_EQ(zh["name"], "域名");
  EXPECT_EQ(zh["description"], "") << "a present null becomes the empty text";
  EXPECT_EQ(zh["version"], Json::parse(R"({"en": "kept"})")) << "only the marked keys";
  const Json& mode = zh["configSchema"]["fields"][0];
  EXPECT_EQ(mode["label"], "Mode");
  EXPECT_EQ(mode["description"], "模式");
  EXPECT_EQ(mode["placeholder"], "pick");
  EXPECT_EQ(mode["suffix"], "ms");
  EXPECT_EQ(mode["default"], Json::parse(R"({"en": "not localized"})"));
  EXPECT_EQ(mode["options"][0]["label"], "甲");
  EXPECT_EQ(mode["options"][0]["description"], "first");
  EXPECT_EQ(mode["options"][1], Json::parse(R"({"value": "b", "label": "B"})"));
  EXPECT_FALSE(zh["configSchema"]["fields"][1].contains("description")) << "an absent key stays absent";

  const Json noName = Json::parse(R"({"id": "x"})");
  EXPECT_FALSE(localizePluginManifest(noName, "en").contains("name"));
  EXPECT_THROW(localizePluginManifest(Json::parse(R"({"configSchema": {"fields": [1]}})"), "en"), records::DecodeError);
  EXPECT_THROW(localizePluginManifest(Json::parse(R"({"configSchema": {"fields": [{"options": ["a"]}]}})"), "en"),
               records::DecodeError);
  EXPECT_NO_THROW(localizePluginManifest(Json::parse(R"({"configSchema": {"fields": "later"}})"), "en"));
}

TEST(PluginManifestPathTest, ExactlyOneFolderLevel) {
  const std::vector<std::pair<const char*, bool>> rows = {
      {"assets/plugins/dns/manifest.json.enc", true},
      {"assets/plugins/a/b/manifest.json.enc", false},
      {"assets/plugins//manifest.json.enc", false},
      {"assets/plugins/manifest.json.enc", false},
      {"assets/plugins/dns/manifest.json", false},
      {"assets/plugins/dns/xmanifest.json.enc", false},
      {"assets/data/dns/manifest.json.enc", false},
      {"/assets/plugins/dns/manifest.json.enc", false},
      {"assets/plugins/dns/dns.js.enc", false},
  };
  for (const auto& [path, manifest] : rows) EXPECT_EQ(isPluginManifestAssetPath(path), manifest) << path;
}

}  // namespace
}  // namespace qirvo::plugins
