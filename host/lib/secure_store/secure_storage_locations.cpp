#include "host/lib/secure_store/secure_storage_locations.h"

#include <QByteArray>
#include <QtGlobal>

#include "app/shell/settings/shared_settings.h"
#include "app/shell/settings/test_seams.h"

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
  if (const std::optional<QString> seam = qirvo::platform::testSeam("QIRVO_KEY_FILE_DIR"))
    return std::filesystem::path(seam->toStdString()).lexically_normal();
  std::filesystem::path support = applicationSupport();
  if (support.empty()) return {};
  support = support.lexically_normal();
  if (!support.has_filename()) support = support.parent_path();
  return support.parent_path() / (support.filename().string() + ".keys");
}

}  // namespace qirvo::host
