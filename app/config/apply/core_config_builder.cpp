/*
 * Runs the generator and encodes its result inside one try block, so an encoding error counts as a
 * failed generation too. Every failure leaves as the one exception type that the apply run
 * catches.
 */
#include "app/config/apply/core_config_builder.h"

#include "app/config/apply/error_text.h"
#include "app/l10n/messages.h"
#include "app/shell/logging/app_logger.h"
#include "app/ui/ports/dialog_presenter.h"

namespace qirvo::config {

QCoro::Task<CoreConfigBuildResult> CoreConfigBuilder::generate(ClashConfig patch, DnsListenPortFallbackMode mode,
                                                               ConfigValue map) {
  // Kept outside the handler because both the log line and the thrown text read it afterwards.
  std::exception_ptr failure;
  try {
    GeneratedConfig generated = co_await generator_->generate(std::move(patch), mode, std::move(map));
    co_return CoreConfigBuildResult{.json = encodeConfig(generated.config),
                                    .switchedDnsListen = std::move(generated.switchedDnsListen),
                                    .dnsListen = std::move(generated.dnsListen)};
  } catch (...) {
    failure = std::current_exception();
  }
  // An empty configuration would stop every connection of a running core, so
  // a failed generation pushes nothing.
  shell::appLogger().tagError(QStringLiteral("CONFIG_GEN"),
                              QStringLiteral("Failed to patch config: ") + shell::LogError(failure).text());
  if (presenter_) presenter_->showMessage(l10n::Messages().profileParseErrorDesc());
  // Only the text travels on; the original exception type is lost here.
  throw ConfigGenerationFailed(errorText(failure));
}

}  // namespace qirvo::config
