// From a screen: marks a provider stale so that its next read builds it again
// (a retry after a failed load). False when the context reaches no container.
#pragma once

#include "app/state/provider/provider_container.h"
#include "app/ui/ports/view_context.h"

namespace qirvo::ui {

template <class P>
bool invalidateProvider(const ViewContext& context, const P& provider) {
  state::ProviderContainer* container = context.providerContainer();
  if (!container) return false;
  container->invalidate(provider);
  return true;
}

}  // namespace qirvo::ui
