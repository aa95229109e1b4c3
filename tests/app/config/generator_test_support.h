/*
 * Runs a core config generator to its end against a home directory of its own: YAML text is parsed
 * into a map, and the run over that map waits for the generator's task.
 */
#pragma once
// A generator over a temporary home, default settings and no geosite step
// unless a test gives one.
#include <QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "app/config/core_config_generator.h"
#include "app/config/config_yaml.h"
#include "tests/app/config/wait_task.h"
#include "tests/support/temp_dir.h"

namespace qirvo::config::test {

struct GeneratorRig {
  explicit GeneratorRig(std::shared_ptr<GeositeMaterializer> geosite = nullptr, PortRegistrySettings ports = {})
      : generator(shell::AppPath(QString(), QString::fromStdString(home.str())), [this] { return config; },
                  CoreConfigTextHelper{}, std::move(geosite), ports) {}

  GeneratedConfig run(const ConfigValue& map, const ClashConfig& patch = ClashConfig{},
                      DnsListenPortFallbackMode mode = DnsListenPortFallbackMode::disabled) {
    return waitOrThrow(generator.generate(patch, mode, map));
  }
  GeneratedConfig runYaml(const std::string& yaml, const ClashConfig& patch = ClashConfig{},
                          DnsListenPortFallbackMode mode = DnsListenPortFallbackMode::disabled) {
    return run(parseYamlDocument(yaml), patch, mode);
  }

  // Must stay above the generator: members are initialised in declaration order, and the
  // generator's constructor arguments read home.str().
  qirvo::test::TempDir home{"gen"};
  // Reached through a callback that copies it when called, so a later call sees what a test has
  // changed.
  state::Config config;
  CoreConfigGenerator generator;
};

}  // namespace qirvo::config::test
