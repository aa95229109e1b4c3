#include "app/state/persist/persist_providers.h"

#include "app/shell/logging/app_logger.h"

namespace qirvo::state {

std::shared_ptr<SecureStorage> createSecureStorage(platform::Messenger& messenger) {
  auto storage = std::make_shared<SecureStorage>(messenger, SecureStorageOptions{});
  storage->installHostChannel();
  shell::appLogger().tagInfo("STORAGE", QStringLiteral("初始化完成"));
  return storage;
}

const Provider<platform::Messenger*> hostMessengerProvider{
    "hostMessengerProvider",
    [](Ref&) -> platform::Messenger* { throw StateError::requestedBeforeInitialization("hostMessengerProvider"); },
    Lifetime::keepAlive};

const Provider<std::shared_ptr<SecureStorage>> secureStorageProvider{
    "secureStorageProvider", [](Ref& ref) { return createSecureStorage(*ref.read(hostMessengerProvider)); },
    Lifetime::keepAlive};

const Provider<std::shared_ptr<PersistStorage>> persistStorageProvider{
    "persistStorageProvider", [](Ref& ref) { return PersistStorage::create(ref.read(secureStorageProvider)); },
    Lifetime::keepAlive};

}  // namespace qirvo::state
