#include "app/config/config_yaml.h"

#include "app/shell/logging/app_logger.h"

namespace qirvo::config {

namespace {
const QString kTag = QStringLiteral("CONFIG_GEN");
}

ConfigValue parseConfigYaml(std::string_view text, const YamlLimits& limits) {
  if (text.empty()) {
    shell::appLogger().tagInfo(kTag, QStringLiteral("YAML 内容为空"));
    return ConfigValue::object();
  }
  ConfigValue parsed;
  try {
    parsed = parseYamlDocument(text, limits);
  } catch (const YamlSyntaxError& e) {
    shell::appLogger().tagError(kTag, QStringLiteral("YAML 解析失败: ") + QString::fromUtf8(e.what()));
    throw;
  }
  if (!parsed.is_object()) {
    shell::appLogger().tagInfo(kTag, QStringLiteral("YAML 解析结果为空或非 Map"));
    return ConfigValue::object();
  }
  return yamlToPlainMap(std::move(parsed));
}

}  // namespace qirvo::config
