#pragma once
// The profile text as a configuration map, with the apply run's log lines.
#include <string_view>

#include "app/config/config_map.h"

namespace qirvo::config {

// An empty text, an empty document or a document that is not a mapping gives
// an empty map. A syntax error is logged (kind and position only) and thrown
// on as YamlSyntaxError.
ConfigValue parseConfigYaml(std::string_view text, const YamlLimits& limits = {});

}  // namespace qirvo::config
