// The generation front of the apply run: runs the generator and encodes its
// map as the JSON text the core receives. A failed generation is logged and
// shown once here, then reported to the run as ConfigGenerationFailed: the run
// pushes nothing, so the running configuration stays as it is.
#pragma once

#include <QCoroTask>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/config/core_config_generator.h"

namespace qirvo::ui {
class DialogPresenter;
}

namespace qirvo::config {

struct CoreConfigBuildResult {
  std::string json = {};
  std::optional<std::string> switchedDnsListen = std::nullopt;
  std::optional<std::string> dnsListen = std::nullopt;  // the effective "dns.listen"
};

// What the generate step of a run gives: the text and the three listen values.
struct ConfigGenerationResult {
  std::string json = {};
  std::optional<std::string> dnsListen = std::nullopt;           // effective, of the final configuration
  std::optional<std::string> requestedDnsListen = std::nullopt;  // from the subscription and the plugins
  std::optional<std::string> switchedDnsListen = std::nullopt;   // where the generator moved it, if it did
};

// The generation failed and has been logged and shown; what() is its error.
class ConfigGenerationFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CoreConfigBuilder {
 public:
  // presenter may be null (no message is shown then).
  CoreConfigBuilder(std::shared_ptr<ui::DialogPresenter> presenter, std::shared_ptr<CoreConfigGenerator> generator)
      : presenter_(std::move(presenter)), generator_(std::move(generator)) {}

  QCoro::Task<CoreConfigBuildResult> generate(ClashConfig patch, DnsListenPortFallbackMode mode, ConfigValue map);

  CoreConfigGenerator& generator() { return *generator_; }

 private:
  std::shared_ptr<ui::DialogPresenter> presenter_;
  std::shared_ptr<CoreConfigGenerator> generator_;
};

}  // namespace qirvo::config
