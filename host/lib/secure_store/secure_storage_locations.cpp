#include "host/lib/secure_store/secure_storage_locations.h"

#include <QByteArray>
#include <QtGlobal>

#include "app/platform/shared_settings.h"

namespace qirvo::host {

namespace {
std::filesystem::path applicationSupport() {
  return std::filesystem::path(qirvo::platform::applicationSupportDirectory().toStdString());
}
}  // namespace

MacEncryptedSecureStorageSettings defaultSecureStorageSettings() {
  MacEncryptedSecureStorageSettings settings;
  settings.directory = applicationSupport();
  return settings;
}

std::filesystem::path defaultKeyFileDirectory() {
  const QByteArray override = qgetenv("QIRVO_KEY_FILE_DIR");
  if (!override.isEmpty()) return std::filesystem::path(override.toStdString()).lexically_normal();
  std::filesystem::path support = applicationSupport();
  if (support.empty()) return {};
  support = support.lexically_normal();
  if (!support.has_filename()) support = support.parent_path();
  return support.parent_path() / (support.filename().string() + ".keys");
}

}  // namespace qirvo::host
