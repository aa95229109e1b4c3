/*
 * Checks how plugin records are read from JSON, written back and turned into text. The usual path
 * is fromJson on a small text, a look at single fields or at the DecodeError, then toJson and a
 * second read that must equal the first. The exact dump and toString texts also fix the key order
 * and how absent values appear, so adding or moving a field in those records means changing these
 * texts too.
 */
#include <gtest/gtest.h>

#include "app/plugins/models/plugin_models.h"

namespace qirvo::plugins {
namespace {

using records::Json;

// Carries no placement, flag, date or schema, so the defaults can be checked on it and each row
// can add just one of them.
constexpr const char* kMinimalPlugin =
    R"({"id": "dns", "name": "DNS", "description": "d", "script": "s", "version": "1.0", "author": "a",
        "tags": ["dns"], "priority": 10})";

// Parsed anew on each call, so the edit of one row cannot reach the next.
Json minimalPlugin() { return Json::parse(kMinimalPlugin); }

// Whether a plugin reads after one change of the minimal manifest.
struct PluginRow {
  const char* what;
  std::function<void(Json&)> edit;
  bool reads;
};

TEST(PluginTest, ReadingRules) {
  // Null is accepted for placement and configSchema, but a value that is present must fit: an
  // unknown placement, a text that is no date or a schema without fields makes the read fail. A
  // number may carry a fraction, but the text "10" is not taken as a number.
  const std::vector<PluginRow> rows = {
      {"the minimal manifest", [](Json&) {}, true},
      {"placement first", [](Json& j) { j["placement"] = "first"; }, true},
      {"placement null", [](Json& j) { j["placement"] = nullptr; }, true},
      {"placement outside the three", [](Json& j) { j["placement"] = "middle"; }, false},
      {"priority with a fraction", [](Json& j) { j["priority"] = 10.9; }, true},
      {"priority as a text", [](Json& j) { j["priority"] = "10"; }, false},
      {"no priority", [](Json& j) { j.erase("priority"); }, false},
      {"a tag that is no text", [](Json& j) { j["tags"] = Json::array({"dns", 1}); }, false},
      {"no tags", [](Json& j) { j.erase("tags"); }, false},
      {"no id", [](Json& j) { j.erase("id"); }, false},
      {"no script", [](Json& j) { j.erase("script"); }, false},
      {"a name that is no text", [](Json& j) { j["name"] = Json::object({{"en", "DNS"}}); }, false},
      {"a creation date", [](Json& j) { j["createdAt"] = "2024-05-01T08:30:00"; }, true},
      {"a creation date that is no date", [](Json& j) { j["createdAt"] = "soon"; }, false},
      {"a schema without fields", [](Json& j) { j["configSchema"] = Json::object(); }, false},
      {"a null schema", [](Json& j) { j["configSchema"] = nullptr; }, true},
  };
  for (const PluginRow& row : rows) {
    SCOPED_TRACE(row.what);
    Json j = minimalPlugin();
    row.edit(j);
    // Only a DecodeError passes as a refusal; an exception of another type fails the row.
    if (row.reads)
      EXPECT_NO_THROW(Plugin::fromJson(j));
    else
      EXPECT_THROW(Plugin::fromJson(j), records::DecodeError);
  }
  // With the keys left out, placement falls back to normal, the two flags to false and
  // marketplaceOrder to no value.
  const Plugin p = Plugin::fromJson(minimalPlugin());
  EXPECT_EQ(p.placement, PluginPlacement::normal);
  EXPECT_FALSE(p.isPreinstalled);
  EXPECT_FALSE(p.isRequired);
  EXPECT_EQ(p.marketplaceOrder, std::nullopt);
  Json fractional = minimalPlugin();
  // Fractions are cut towards zero, not rounded down: -2.5 gives -2, where rounding down would
  // give -3, and 3.99 gives 3.
  fractional["priority"] = -2.5;
  fractional["marketplaceOrder"] = 3.99;
  EXPECT_EQ(Plugin::fromJson(fractional).priority, -2);
  EXPECT_EQ(Plugin::fromJson(fractional).marketplaceOrder, std::optional<TruncatingInt>(3));
}

TEST(PluginTest, WritesAllSeventeenKeys) {
  const Plugin p = Plugin::fromJson(minimalPlugin());
  const Json j = p.toJson();
  // Keys absent from the input are written as well, with their default or null, so the eight keys
  // of the minimal manifest come out as seventeen.
  EXPECT_EQ(j.dump(),
            R"({"id":"dns","name":"DNS","description":"d","script":"s","version":"1.0","author":"a","tags":["dns"],)"
            R"("placement":"normal","priority":10,"marketplaceOrder":null,"isPreinstalled":false,"isRequired":false,)"
            R"("minAppVersion":null,"icon":null,"configSchema":null,"createdAt":null,"updatedAt":null})");
  EXPECT_EQ(Plugin::fromJson(j), p);
  // This form writes strings without quotes and the enum with its type name, unlike the JSON,
  // where placement is just normal.
  EXPECT_EQ(p.toString(),
            "Plugin(id: dns, name: DNS, description: d, script: s, version: 1.0, author: a, tags: [dns], placement: "
            "PluginPlacement.normal, priority: 10, marketplaceOrder: null, isPreinstalled: false, isRequired: false, "
            "minAppVersion: null, icon: null, configSchema: null, createdAt: null, updatedAt: null)");
}

TEST(PluginConfigFieldTest, TypeAndValues) {
  struct Row {
    const char* what;
    const char* json;
    std::optional<PluginConfigFieldType> type;  // none: the read fails
  };
  // An unknown type text still reads, as unsupported, while a missing or null type fails the read.
  // The rule-groups type is matched by its hyphenated JSON text, so its own enum name lands in
  // unsupported. One option without a label fails the whole field.
  const std::vector<Row> rows = {
      {"boolean", R"({"key": "k", "type": "boolean", "label": "L"})", PluginConfigFieldType::boolean},
      {"the rule-groups input", R"({"key": "k", "type": "user-extra-rules-plugin-input", "label": "L"})",
       PluginConfigFieldType::userExtraRulesPluginInput},
      {"the value name is not the JSON text", R"({"key": "k", "type": "userExtraRulesPluginInput", "label": "L"})",
       PluginConfigFieldType::unsupported},
      {"an unknown type", R"({"key": "k", "type": "color", "label": "L"})", PluginConfigFieldType::unsupported},
      {"no type", R"({"key": "k", "label": "L"})", std::nullopt},
      {"a null type", R"({"key": "k", "type": null, "label": "L"})", std::nullopt},
      {"no key", R"({"type": "text", "label": "L"})", std::nullopt},
      {"no label", R"({"key": "k", "type": "text"})", std::nullopt},
      {"an option without a label", R"({"key": "k", "type": "select", "label": "L", "options": [{"value": "a"}]})",
       std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.type)
      EXPECT_EQ(PluginConfigField::fromJson(Json::parse(row.json)).type, *row.type);
    else
      EXPECT_THROW(PluginConfigField::fromJson(Json::parse(row.json)), records::DecodeError);
  }
  // The same text already has to throw in the table above; here only the message is read, which
  // must name the quoted JSON text of a type.
  try {
    PluginConfigField::fromJson(Json::parse(R"({"key": "k", "label": "L"})"));
  } catch (const records::DecodeError& e) {
    EXPECT_NE(std::string(e.what()).find("\"user-extra-rules-plugin-input\""), std::string::npos) << e.what();
  }

  const PluginConfigField f = PluginConfigField::fromJson(Json::parse(
      R"({"key": "port", "type": "number", "label": "Port", "default": {"a": [1, 2]}, "min": 1, "max": 65535.5,
          "options": [{"value": "a", "label": "A", "description": "first"}], "suffix": "s"})"));
  // The default is kept as the JSON it came as, here an object, although the field is of type
  // number.
  EXPECT_EQ(f.defaultValue->json(), Json::parse(R"({"a": [1, 2]})"));
  EXPECT_TRUE(f.min->isInteger());
  EXPECT_FALSE(f.max->isInteger());  // bounds stay as written
  const Json written = f.toJson();
  // The member is called defaultValue but its JSON key is default. Reading and writing have to
  // agree on that key, or the round trip below would lose the value.
  EXPECT_TRUE(written.contains("default"));
  EXPECT_FALSE(written.contains("defaultValue"));
  // The upper bound keeps its fraction, unlike priority and marketplaceOrder in the manifest.
  EXPECT_EQ(written["max"].dump(), "65535.5");
  EXPECT_EQ(PluginConfigField::fromJson(written), f);
  EXPECT_EQ((PluginConfigOption{.value = "a", .label = "A", .description = std::nullopt}).toString(),
            "PluginConfigOption(value: a, label: A, description: null)");
}

TEST(InstalledPluginTest, ReadingAndPairs) {
  struct Row {
    const char* what;
    const char* json;
    bool reads;
  };
  // Settings may be missing or null, but a list in their place fails the read. order may carry a
  // fraction, while leaving it or the enabled flag out is refused.
  const std::vector<Row> rows = {
      {"the three required", R"({"pluginId": "dns", "enabled": true, "order": 0})", true},
      {"with settings and a date",
       R"({"pluginId": "dns", "enabled": false, "order": 2.9, "installedAt": "2024-05-01T08:30:00.123", "config": {"listen": "0.0.0.0:53"}})",
       true},
      {"null settings", R"({"pluginId": "dns", "enabled": true, "order": 0, "config": null})", true},
      {"no order", R"({"pluginId": "dns", "enabled": true})", false},
      {"no enabled flag", R"({"pluginId": "dns", "order": 0})", false},
      {"settings that are a list", R"({"pluginId": "dns", "enabled": true, "order": 0, "config": []})", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.reads) {
      const InstalledPlugin p = InstalledPlugin::fromJson(Json::parse(row.json));
      // Comparing records and not texts allows for keys that were missing in the input and are
      // written out with their defaults.
      EXPECT_EQ(InstalledPlugin::fromJson(p.toJson()), p);
    } else {
      EXPECT_THROW(InstalledPlugin::fromJson(Json::parse(row.json)), records::DecodeError);
    }
  }
  const InstalledPlugin installed = InstalledPlugin::fromJson(Json::parse(R"({"pluginId": "dns", "enabled": true, "order": 1})"));
  // Missing settings are written as an empty object, a missing date as null.
  EXPECT_EQ(installed.toJson().dump(), R"({"pluginId":"dns","enabled":true,"order":1,"installedAt":null,"config":{}})");

  const Plugin plugin = Plugin::fromJson(minimalPlugin());
  const PluginDetail detail{.plugin = plugin, .installed = installed};
  EXPECT_EQ(PluginDetail::fromJson(detail.toJson()), detail);
  EXPECT_EQ(detail.toJson()["installed"]["pluginId"], "dns");
  // A detail without its plugin is refused.
  EXPECT_THROW(PluginDetail::fromJson(Json::parse(R"({"installed": null})")), records::DecodeError);
  const PluginMarketplaceItem item{.plugin = plugin, .isInstalled = true};
  // The first ten characters are the brace, the quoted key and the colon, so the plugin is written
  // before the flag.
  EXPECT_EQ(item.toJson().dump().substr(0, 10), R"({"plugin":)");
  EXPECT_EQ(PluginMarketplaceItem::fromJson(item.toJson()), item);
  // with gives a changed copy and leaves item as it is; the flag alone is enough to make the two
  // unequal.
  EXPECT_NE(item, item.with(&PluginMarketplaceItem::isInstalled, false));
}

TEST(PluginProcessResultTest, MapAndText) {
  const PluginProcessResult r{.config = {{"mode", records::OpenJson("rule")}},
                              .logs = {"one", "two"},
                              .success = true,
                              .error = std::nullopt,
                              .durationMs = 12};
  // An error that is not set is still written, as null, and the config value appears as plain JSON
  // without a trace of its wrapper.
  EXPECT_EQ(r.toJson().dump(), R"({"config":{"mode":"rule"},"logs":["one","two"],"success":true,"error":null,"durationMs":12})");
  EXPECT_EQ(PluginProcessResult::fromJson(r.toJson()), r);
  EXPECT_EQ(r.toString(),
            "PluginProcessResult(config: {mode: rule}, logs: [one, two], success: true, error: null, durationMs: 12)");
  // The same two entries in another order make a different result, so the order of the logs is
  // part of equality.
  EXPECT_NE(r, r.with(&PluginProcessResult::logs, records::List<std::string>{"two", "one"}));
}

}  // namespace
}  // namespace qirvo::plugins
