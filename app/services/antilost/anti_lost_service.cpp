/*
 * Tries the discovery inputs in order, handing each to the handler whose type equals the input's,
 * and ends at the first endpoint a handler reports. The handler list is set at construction and
 * discover only reads it, so one call leaves nothing behind for the next. An input without a
 * handler, a failed result and an exception all lead to a log line and the next input; running out
 * of inputs gives none.
 */
#include "app/services/antilost/anti_lost_service.h"

#include "app/services/endpoint/endpoint_health.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/sensitive/unsafe_box.h"

namespace qirvo::services {

AntiLostService::AntiLostService(AntiLostContext context)
    : handlers_{std::make_shared<UrlAntiLostHandler>(context), std::make_shared<DnsTxtAntiLostHandler>(context),
                std::make_shared<HtmlParseAntiLostHandler>(context)} {}

AntiLostService AntiLostService::forProcess(std::string clientKey, std::shared_ptr<VuvaDarService> service,
                                            DiscoverySettings settings) {
  return AntiLostService(
      AntiLostContext{std::move(clientKey), std::move(service), shell::UnsafeBox::current(), std::move(settings)});
}

QCoro::Task<std::optional<FeatureFlagConfig>> AntiLostService::discover(std::vector<AntiLostInput> inputs) const {
  const auto handlers = handlers_;  // the handlers stay while this runs, whatever happens to the service
  const QString tag = QString::fromLatin1(kAntiLostLogTag);
  for (const AntiLostInput& input : inputs) {
    const QString type = QString::fromStdString(input.type);
    std::shared_ptr<AntiLostHandler> handler;
    // With two handlers of the same type, the earlier one in the list serves the input.
    for (const auto& h : handlers)
      if (h->type() == input.type) {
        handler = h;
        break;
      }
    if (!handler) {
      shell::appLogger().tagInfo(tag, QStringLiteral("未找到处理器: ") + type);
      continue;
    }
    shell::appLogger().tagInfo(tag, QStringLiteral("尝试处理器: ") + type);
    try {
      const AntiLostResult result = co_await handler->handle(input);
      // Success needs both ok and an endpoint; ok alone counts as a failure, and its message is
      // logged.
      if (result.ok && result.endpoint) co_return result.endpoint;
      shell::appLogger().tagInfo(tag, QStringLiteral("处理器失败: ") + type + QStringLiteral(" - ") + result.message);
    } catch (const std::exception& e) {
      shell::appLogger().tagInfo(tag, QStringLiteral("处理器异常: ") + type + QStringLiteral(" - ") + discoveryErrorText(e));
    }
  }
  co_return std::nullopt;
}

}  // namespace qirvo::services
