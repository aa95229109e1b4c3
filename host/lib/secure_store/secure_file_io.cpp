#include "host/lib/secure_store/secure_file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/platform/durable_file.h"
#include "host/lib/secure_store/secure_storage_error.h"

namespace qirvo::host {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fileError(const std::string& action, const fs::path& path, int error) {
  throw SecureStoragePlatformError(SecureStoragePlatformError::Domain::fileSystem,
                                   action + " \"" + path.string() + "\": " + std::strerror(error), error);
}

// The shared file layer's failures as the store's own.
template <class F>
auto translated(F&& operation) {
  try {
    return operation();
  } catch (const platform::FileError& e) {
    throw SecureStoragePlatformError(SecureStoragePlatformError::Domain::fileSystem, e.what(), e.errorNumber());
  }
}

}  // namespace

void createPrivateDirectory(const fs::path& directory) {
  if (::mkdir(directory.c_str(), 0700) == 0) {
    setPermissions(directory, 0700);
    return;
  }
  if (errno == EEXIST) {
    struct stat st {};
    if (::stat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    fileError("Cannot create directory", directory, ENOTDIR);
  }
  if (errno != ENOENT || !directory.has_parent_path() || directory.parent_path() == directory)
    fileError("Cannot create directory", directory, errno);
  std::error_code ec;
  fs::create_directories(directory.parent_path(), ec);
  if (ec) fileError("Cannot create directory", directory.parent_path(), ec.value());
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) fileError("Cannot create directory", directory, errno);
  setPermissions(directory, 0700);
}

void writeFileAtomically(const fs::path& target, std::string_view content,
                         const std::function<void(const fs::path&)>& beforeRename,
                         platform::FileOperations& operations) {
  translated([&] {
    platform::writeFileAtomically(target, content, {.mode = 0600, .beforeRename = beforeRename}, operations);
  });
}

std::optional<std::string> readFileIfPresent(const fs::path& path, platform::FileOperations& operations) {
  return translated([&] { return platform::readFileIfPresent(path, operations); });
}

bool pathPresent(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

void removeFileIfPresent(const fs::path& path, platform::FileOperations& operations) {
  if (operations.unlink(path) != 0 && errno != ENOENT) fileError("Cannot remove", path, errno);
}

void moveWithoutReplacing(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno != EINVAL && errno != ENOSYS) fileError("Cannot move \"" + from.string() + "\" to", to, errno);
  // File systems without RENAME_NOREPLACE: a hard link fails on an existing name too.
  if (::link(from.c_str(), to.c_str()) != 0) fileError("Cannot move \"" + from.string() + "\" to", to, errno);
  if (::unlink(from.c_str()) != 0) {
    const int error = errno;
    ::unlink(to.c_str());
    fileError("Cannot move \"" + from.string() + "\" to", to, error);
  }
}

void setPermissions(const fs::path& path, unsigned mode) {
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) fileError("Cannot set the permissions of", path, errno);
}

}  // namespace qirvo::host
