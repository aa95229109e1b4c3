#pragma once
// Where the secure store and its key file live on this machine.
#include <filesystem>

#include "host/lib/secure_store/mac_encrypted_secure_storage.h"

namespace qirvo::host {

// The store's settings over the shared application-support directory.
MacEncryptedSecureStorageSettings defaultSecureStorageSettings();

// The key file's directory when no Secret Service answers: the test seam
// QIRVO_KEY_FILE_DIR, else "<application-support directory>.keys", a sibling of the store's
// directory, so that a copy of the data directory never carries its key.
// Empty when there is no application-support directory.
std::filesystem::path defaultKeyFileDirectory();

}  // namespace qirvo::host
