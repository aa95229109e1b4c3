#include "app/config/config_yaml.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qirvo::config
