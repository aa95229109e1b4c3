#pragma once
// File operations of the secure store and the key-file layer. Failures throw
// SecureStoragePlatformError (fileSystem) with the system's error text.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qirvo::host {

// Creates `directory` with its missing parents; the directory itself (when this
// call creates it) gets mode 0700, the parents the usual defaults.
void createPrivateDirectory(const std::filesystem::path& directory);

// Writes through a temporary file in the same directory that is created with mode
// 0600 (never readable by others, whatever the umask), is flushed to disk and
// then renamed over `target`. The previous file stays as it was on failure.
// `beforeRename` sees the finished temporary file (tests check its mode).
void writeFileAtomically(const std::filesystem::path& target, std::string_view content,
                         const std::function<void(const std::filesystem::path& temporary)>& beforeRename = {});

// The whole file, or nothing when it does not exist.
std::optional<std::string> readFileIfPresent(const std::filesystem::path& path);

// Whether something exists at `path` (a failure other than "does not exist"
// counts as present, so the caller's next operation reports it).
bool pathPresent(const std::filesystem::path& path);

// Removes the file; only "does not exist" is not a failure.
void removeFileIfPresent(const std::filesystem::path& path);

// Moves `from` to `to` in the same file system, failing when `to` exists.
void moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

void setPermissions(const std::filesystem::path& path, unsigned mode);

}  // namespace qirvo::host
