#pragma once
// File operations of the secure store and the key-file layer, over the shared
// durable file layer (app/platform/durable_file.h). Failures throw
// SecureStoragePlatformError (fileSystem) with the system's error text.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/platform/file_operations.h"

namespace qirvo::host {

// Creates `directory` with its missing parents; the directory itself (when this
// call creates it) gets mode 0700, the parents the usual defaults.
void createPrivateDirectory(const std::filesystem::path& directory);

// platform::writeFileAtomically with mode 0600: a private temporary file in the
// same directory, flushed, renamed over `target`, the directory flushed.
// `beforeRename` sees the finished temporary file (tests check its mode).
void writeFileAtomically(const std::filesystem::path& target, std::string_view content,
                         const std::function<void(const std::filesystem::path& temporary)>& beforeRename = {},
                         platform::FileOperations& operations = platform::systemFileOperations());

// The whole file, or nothing when it does not exist.
std::optional<std::string> readFileIfPresent(const std::filesystem::path& path,
                                             platform::FileOperations& operations = platform::systemFileOperations());

// Whether something exists at `path` (a failure other than "does not exist"
// counts as present, so the caller's next operation reports it).
bool pathPresent(const std::filesystem::path& path);

// Removes the file; only "does not exist" is not a failure.
void removeFileIfPresent(const std::filesystem::path& path,
                         platform::FileOperations& operations = platform::systemFileOperations());

// Moves `from` to `to` in the same file system, failing when `to` exists.
void moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

void setPermissions(const std::filesystem::path& path, unsigned mode);

}  // namespace qirvo::host
