#include "app/config/config_yaml.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "app/shell/logging/memory_log_output.h"

namespace qirvo::config {
namespace {

QStringList logLines() { return shell::viewerLogBuffer().lines(); }

class ConfigYaml : public ::testing::Test {
 protected:
  void SetUp() override { shell::viewerLogBuffer().clear(); }
};

TEST_F(ConfigYaml, EmptyAndNonMapDocumentsGiveAnEmptyMapWithTheirLine) {
  EXPECT_EQ(parseConfigYaml("").dump(), "{}");
  EXPECT_TRUE(logLines().join("\n").contains("YAML 内容为空"));
  shell::viewerLogBuffer().clear();
  EXPECT_EQ(parseConfigYaml("- a\n").dump(), "{}");
  EXPECT_EQ(parseConfigYaml("scalar").dump(), "{}");
  EXPECT_EQ(parseConfigYaml("# nothing\n").dump(), "{}");
  EXPECT_EQ(logLines().join("\n").count("YAML 解析结果为空或非 Map"), 3);
}

TEST_F(ConfigYaml, SyntaxErrorIsLoggedWithPositionAndNoExcerptThenThrown) {
  EXPECT_THROW(parseConfigYaml("proxies:\n  - password: hunter2\n    password: hunter2\n"), YamlSyntaxError);
  const QString log = logLines().join("\n");
  EXPECT_TRUE(log.contains("YAML 解析失败: duplicate key at line 3, column 5")) << log.toStdString();
  EXPECT_FALSE(log.contains("hunter2")) << log.toStdString();
}

TEST_F(ConfigYaml, MappingIsAnsweredInOrder) {
  EXPECT_EQ(parseConfigYaml("b: 1\na: [x, {c: null}]\n").dump(), R"({"b":1,"a":["x",{"c":null}]})");
}

// The encoders write plain texts themselves and hand every other scalar to the
// JSON library: its text must be the library's own, byte for byte.
TEST(EncodeConfig, BothFormsWriteTheLibrarysCompactTextForEveryKindOfValue) {
  const std::string invalid = "a\xFF" "b\xC3";  // a stray byte and a cut sequence
  const std::vector<ConfigValue> cases = {
      ConfigValue::object(),
      ConfigValue::array(),
      ConfigValue::parse(R"({"b":1,"a":[null,true,false,{"":""}],"c":{}})"),
      ConfigValue::parse(R"({"quote\"key":"back\\slash","tab":"a\tb","nl":"x\ny","ctl":"\u0001\u001f"})"),
      ConfigValue::parse(R"({"del":"\u007f","space":" ","printable":"~!#$%&'()*+,-./:;<=>?@[]^_`{|}"})"),
      ConfigValue::parse(R"({"cjk":"节点","flag":"🇯🇵 Tokyo","U+2028":"a\u2028b"})"),
      ConfigValue{{"bad", invalid}, {invalid, 1}},
      ConfigValue{{"reals", {1.0, -0.0, 0.1, 1e300, 1.5e-300, 2.5}}},
      ConfigValue{{"ints", {0, -1, INT64_MAX, INT64_MIN}}, {"unsigned", std::uint64_t{18446744073709551615u}}},
      ConfigValue{{"nan", std::nan("")}, {"inf", HUGE_VAL}},
      ConfigValue("top-level text"),
      ConfigValue(nullptr),
  };
  for (const ConfigValue& value : cases) {
    const std::string shown = value.dump(-1, ' ', true, ConfigValue::error_handler_t::replace);
    EXPECT_EQ(encodeConfig(value), value.dump(-1, ' ', false, ConfigValue::error_handler_t::replace)) << shown;
    EXPECT_EQ(encodeConfigAscii(value), shown);
  }
}

}  // namespace
}  // namespace qirvo::config
