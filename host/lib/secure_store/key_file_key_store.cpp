#include "host/lib/secure_store/key_file_key_store.h"

#include <cerrno>
#include <unistd.h>

#include "host/lib/secure_store/secure_file_io.h"
#include "host/lib/secure_store/secure_storage_error.h"

namespace qirvo::host {

namespace fs = std::filesystem;

namespace {

int32_t statusForErrno(int error) {
  switch (error) {
    case ENOENT: return key_status::itemNotFound;
    case EEXIST: return key_status::duplicateItem;
    case EACCES:
    case EPERM: return key_status::authFailed;
    default: return key_status::ioError;
  }
}

template <class F>
int32_t statusOf(F&& operation) {
  try {
    operation();
    return key_status::success;
  } catch (const SecureStoragePlatformError& e) {
    return e.systemError() != 0 ? statusForErrno(e.systemError()) : key_status::ioError;
  }
}

}  // namespace

KeyFileKeyStore::KeyFileKeyStore(fs::path directory, HostLogSink log)
    : directory_(std::move(directory)), log_(std::move(log)) {}

fs::path KeyFileKeyStore::keyFilePath(std::string_view tag) const {
  std::string name;
  for (const char c : tag) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '-' || c == '_';
    name += plain ? c : '_';
  }
  return directory_ / (name + ".pem");
}

void KeyFileKeyStore::warnOnce() {
  std::call_once(warned_, [this] {
    if (log_)
      log_(HostLogLevel::warning, "SECURE_STORAGE",
           "No Secret Service is available; the secure storage key is kept in a key file in " + directory_.string() +
               " (mode 0600)");
  });
}

KeyItemLookup KeyFileKeyStore::findKey(std::string_view tag) {
  warnOnce();
  if (directory_.empty()) return {key_status::notAvailable, {}};
  KeyItemLookup lookup;
  lookup.status = statusOf([&] {
    auto content = readFileIfPresent(keyFilePath(tag));
    if (!content)
      throw SecureStoragePlatformError(SecureStoragePlatformError::Domain::fileSystem, "no key file", ENOENT);
    lookup.keyPem = std::move(*content);
  });
  if (lookup.status != key_status::success) lookup.keyPem.clear();
  return lookup;
}

int32_t KeyFileKeyStore::addKey(std::string_view tag, std::string_view, std::string_view keyPem) {
  warnOnce();
  if (directory_.empty()) return key_status::notAvailable;
  const fs::path path = keyFilePath(tag);
  return statusOf([&] {
    createPrivateDirectory(directory_);
    // The directory is this store's alone; keep it closed to others even when it
    // was made by hand.
    setPermissions(directory_, 0700);
    // Written under a temporary name first, so a reader never sees half a key,
    // then moved without replacing an existing key.
    const fs::path staging = directory_ / ("." + path.filename().string() + ".new");
    writeFileAtomically(staging, keyPem);
    try {
      moveWithoutReplacing(staging, path);
    } catch (...) {
      ::unlink(staging.c_str());
      throw;
    }
  });
}

int32_t KeyFileKeyStore::deleteKey(std::string_view tag) {
  warnOnce();
  if (directory_.empty()) return key_status::notAvailable;
  const fs::path path = keyFilePath(tag);
  if (!pathPresent(path)) return key_status::itemNotFound;
  return statusOf([&] { removeFileIfPresent(path); });
}

}  // namespace qirvo::host
