// The core configuration rows: the builder with its generator, the applier
// with its own port registry, and the apply service. The generator's and the
// applier's registries are separate: their claims do not see each other.
#pragma once

#include <memory>

#include "app/state/provider/provider.h"

namespace qirvo::config {

class ConfigApplyService;
class CoreConfigApplier;
class CoreConfigBuilder;
class GeositeMaterializer;

extern const state::Provider<std::shared_ptr<GeositeMaterializer>> geositeMaterializerProvider;
extern const state::Provider<std::shared_ptr<CoreConfigBuilder>> coreConfigBuilderProvider;
extern const state::Provider<std::shared_ptr<CoreConfigApplier>> coreConfigApplierProvider;
extern const state::Provider<std::shared_ptr<ConfigApplyService>> configApplyServiceProvider;

}  // namespace qirvo::config
