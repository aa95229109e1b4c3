#include "host/lib/secure_store/secret_service_key_store.h"

#include <cstdlib>
#include <libsecret/secret.h>
#include <string>

namespace qirvo::host {

namespace {

// A refusal must never read as "no key": only an explicit absence does.
int32_t statusForError(const GError* error) {
  if (error->domain == SECRET_ERROR) {
    switch (error->code) {
      case SECRET_ERROR_IS_LOCKED: return key_status::interactionNotAllowed;
      case SECRET_ERROR_NO_SUCH_OBJECT: return key_status::itemNotFound;
      case SECRET_ERROR_ALREADY_EXISTS: return key_status::duplicateItem;
      default: return key_status::notAvailable;
    }
  }
  if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED) return key_status::userCanceled;
  if ((error->domain == G_DBUS_ERROR && error->code == G_DBUS_ERROR_ACCESS_DENIED) ||
      (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_PERMISSION_DENIED))
    return key_status::authFailed;
  return key_status::notAvailable;
}

struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error) g_error_free(error);
  }
};

}  // namespace

struct SecretServiceKeyStore::Impl {
  SecretService* service = nullptr;
  SecretSchema schema{};

  Impl() {
    schema.name = "org.qirvo.vpn.SecureStorageKey";
    schema.flags = SECRET_SCHEMA_NONE;
    schema.attributes[0].name = "tag";
    schema.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
  }
  ~Impl() {
    if (service) g_object_unref(service);
  }
  GHashTable* attributes(std::string_view tag) const {
    const std::string value(tag);
    return secret_attributes_build(&schema, "tag", value.c_str(), nullptr);
  }
};

std::unique_ptr<SecretServiceKeyStore> SecretServiceKeyStore::connect() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) return nullptr;
  auto impl = std::make_unique<Impl>();
  ErrorHolder error;
  impl->service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error.error);
  if (!impl->service) return nullptr;
  return std::unique_ptr<SecretServiceKeyStore>(new SecretServiceKeyStore(std::move(impl)));
}

SecretServiceKeyStore::SecretServiceKeyStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SecretServiceKeyStore::~SecretServiceKeyStore() = default;

KeyItemLookup SecretServiceKeyStore::findKey(std::string_view tag) {
  GHashTable* attributes = impl_->attributes(tag);
  ErrorHolder error;
  GList* items = secret_service_search_sync(impl_->service, &impl_->schema, attributes,
                                            static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
                                            nullptr, &error.error);
  g_hash_table_unref(attributes);
  if (error.error) return {statusForError(error.error), {}};
  if (!items) return {key_status::itemNotFound, {}};
  KeyItemLookup lookup{key_status::interactionNotAllowed, {}};
  auto* item = static_cast<SecretItem*>(items->data);
  // An item that stays locked after the unlock attempt (prompt dismissed) is a
  // refusal, not an absence.
  if (!secret_item_get_locked(item)) {
    if (SecretValue* value = secret_item_get_secret(item)) {
      if (const gchar* text = secret_value_get_text(value)) lookup = {key_status::success, text};
      else lookup = {key_status::success, {}};  // not text: found, but no usable key
      secret_value_unref(value);
    }
  }
  g_list_free_full(items, g_object_unref);
  return lookup;
}

int32_t SecretServiceKeyStore::addKey(std::string_view tag, std::string_view label, std::string_view keyPem) {
  const KeyItemLookup existing = findKey(tag);
  if (existing.status == key_status::success) return key_status::duplicateItem;
  if (existing.status != key_status::itemNotFound) return existing.status;
  GHashTable* attributes = impl_->attributes(tag);
  SecretValue* value = secret_value_new(std::string(keyPem).c_str(), static_cast<gssize>(keyPem.size()), "text/plain");
  ErrorHolder error;
  const std::string labelText(label);
  const gboolean stored = secret_service_store_sync(impl_->service, &impl_->schema, attributes, SECRET_COLLECTION_DEFAULT,
                                                    labelText.c_str(), value, nullptr, &error.error);
  secret_value_unref(value);
  g_hash_table_unref(attributes);
  if (!stored) return error.error ? statusForError(error.error) : key_status::notAvailable;
  return key_status::success;
}

int32_t SecretServiceKeyStore::deleteKey(std::string_view tag) {
  GHashTable* attributes = impl_->attributes(tag);
  ErrorHolder error;
  const gboolean removed = secret_service_clear_sync(impl_->service, &impl_->schema, attributes, nullptr, &error.error);
  g_hash_table_unref(attributes);
  if (error.error) return statusForError(error.error);
  return removed ? key_status::success : key_status::itemNotFound;
}

}  // namespace qirvo::host
