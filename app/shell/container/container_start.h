// What every entry does with its root container once it exists: load the
// persisted stores, install the container's services into the process-wide
// HTTP pieces, and follow the stored language.
//
//   co_await preloadProviders(container);     // the four stores together
//   wireContainerServices(container);
//   bindStoredLanguage(container);            // interactive start only
#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "app/state/provider/provider.h"

namespace qirvo::l10n {
class LocalizationScope;
}

namespace qirvo::shell {

// Waits for the config store, the auth state, the subscription store and the
// proxy selection store side by side until all four have completed, then
// rethrows the first failure (in that order). Then sets the native library's
// listener port from the loaded patch.
QCoro::Task<void> preloadProviders(state::ProviderContainer& container);
// Waits for every one of the running tasks, then rethrows the first failure in
// list order.
QCoro::Task<void> awaitAllThenRethrow(std::vector<QCoro::Task<void>> waits);

// The native library's proxy function, the HTTP client's user agent (kept
// current for the life of the container) and the platform HTTP proxy.
void wireContainerServices(state::ProviderContainer& container);

// The main window's localization; one per container.
extern const state::Provider<std::shared_ptr<l10n::LocalizationScope>> localizationScopeProvider;

// Applies the stored locale now and whenever it changes, for the life of the
// container.
void bindStoredLanguage(state::ProviderContainer& container);

// What the language page hands a new choice to: the current application
// settings with that locale, stored.
std::function<void(const std::optional<QString>&)> storedLanguageSetter(state::ProviderContainer& container);

}  // namespace qirvo::shell
