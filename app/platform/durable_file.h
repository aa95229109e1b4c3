#pragma once
// Whole-file reads and writes that every part of the system shares: one atomic,
// durable replacement of a file and one streamed SHA-256 of a file.
//
//   writeFileAtomically(dir / "state.dat", bytes);          // all or nothing, on disk
//   std::string hex = sha256OfFile(corePath);               // 64 lowercase hex digits
//
// Failures throw FileError; its text names the action and the path and carries
// the system's reason ("Cannot write \"/x/state.dat\": No space left on device").
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/platform/file_operations.h"

namespace qirvo::platform {

class FileError : public std::runtime_error {
 public:
  FileError(const std::string& action, const std::filesystem::path& path, int error);
  // The errno of the failing call.
  int errorNumber() const { return error_; }

 private:
  int error_;
};

struct AtomicWriteOptions {
  // The file's permissions. The temporary file has them from its creation on,
  // whatever the umask, so the content is never readable by others.
  mode_t mode = 0600;
  // Sees the finished, flushed temporary file just before it replaces the target.
  std::function<void(const std::filesystem::path& temporary)> beforeRename;
};

// Writes `content` to a new temporary file beside `target`, flushes it to disk,
// renames it over `target` and flushes the directory, so that after a crash the
// file holds either the old or the new content, and on return the new content
// is durable. On failure the temporary file is removed; the target is as it was
// unless only the final directory flush failed (then the new content is in place
// but may not survive a crash, and the failure is still reported).
void writeFileAtomically(const std::filesystem::path& target, std::string_view content,
                         const AtomicWriteOptions& options = {},
                         FileOperations& operations = systemFileOperations());

// The whole file, or none when it does not exist.
std::optional<std::string> readFileIfPresent(const std::filesystem::path& path,
                                             FileOperations& operations = systemFileOperations());

// SHA-256 of the file's bytes as 64 lowercase hexadecimal digits, read in blocks
// (a core binary is never held in memory whole).
std::string sha256OfFile(const std::filesystem::path& path, FileOperations& operations = systemFileOperations());

}  // namespace qirvo::platform
