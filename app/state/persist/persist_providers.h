#pragma once
// The container's door to the secure store and to the storage behind persisted
// notifier state. The messenger is a start-up value: the entry supplies it as an
// override (hostMessengerProvider.overrideWithValue(&messenger)).
#include <memory>

#include "app/platform/messenger.h"
#include "app/state/persist/persist_storage.h"
#include "app/state/persist/secure_storage.h"
#include "app/state/provider/provider.h"

namespace qirvo::state {

extern const Provider<platform::Messenger*> hostMessengerProvider;
// Creates a SecureStorage, installs the host channel (once per messenger) and
// logs "初始化完成".
extern const Provider<std::shared_ptr<SecureStorage>> secureStorageProvider;
// One PersistStorage per container; its purge starts when it is created.
extern const Provider<std::shared_ptr<PersistStorage>> persistStorageProvider;

// The secure store as the start-up context creates it, before any container.
std::shared_ptr<SecureStorage> createSecureStorage(platform::Messenger& messenger);

}  // namespace qirvo::state
