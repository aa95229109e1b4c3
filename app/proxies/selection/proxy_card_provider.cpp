/*
 * Assembles the container's proxy card from services read out of the container and hands it out
 * behind a pointer that also owns the debouncer. A choice made on the card passes through the
 * debouncer to the callback built here, which forwards it to the change service if that still
 * exists.
 */
#include "app/proxies/selection/proxy_card_provider.h"

#include "app/core/control/control_providers.h"
#include "app/core/control/proxy_change_service.h"
#include "app/proxies/proxy_selection_service.h"
#include "app/shell/registry/registry_core.h"
#include "app/ui/ports/user_interface_context.h"

namespace qirvo::proxies {

const state::Provider<std::shared_ptr<ProxyCard>> proxyCardProvider{
    "proxyCardProvider",
    [](state::Ref& ref) {
      std::shared_ptr<shell::Debouncer> debouncer = ref.read(core::debouncerProvider);
      std::weak_ptr<core::ProxyChangeService> change = ref.read(core::proxyChangeServiceProvider);
      // The card keeps a reference to the debouncer: the card's owner keeps it alive too.
      auto card = std::make_shared<ProxyCard>(
          ref.read(proxySelectionServiceProvider), ref.read(ui::dialogPresenterProvider), *debouncer,
          [change](std::string group, std::string proxy) -> QCoro::Task<> {
            // The capture is weak, so a delayed send that runs after the change service has gone
            // ends quietly; once locked, the service stays alive across the await.
            const auto service = change.lock();
            if (!service) co_return;
            auto select = service->select(std::move(group), std::move(proxy));
            co_await std::move(select);
          });
      // The card is released before the debouncer because it holds a plain reference to it.
      return std::shared_ptr<ProxyCard>(card.get(), [card, debouncer](ProxyCard*) mutable {
        card.reset();
        debouncer.reset();
      });
    },
    state::Lifetime::keepAlive};

}  // namespace qirvo::proxies
