#pragma once
// Whole-file reads and writes that every part of the system shares: one atomic,
// durable replacement of a file (at once, or prepared first and committed later)
// and one streamed SHA-256 of a file.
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

// The same replacement in two steps, for content known well before it may take
// effect: prepareFileReplacement writes the content to a new temporary file
// beside `target` and flushes it (the slow part, which can run while other work
// goes on); commit() later renames it over `target` and flushes the directory.
// Until commit() the target is untouched, whatever happens to the process. A
// replacement dropped without a commit removes its temporary file.
//
//   auto manifest = prepareFileReplacement(dir / "manifest", bytes);  // flushed aside
//   ... the work the new file describes ...
//   manifest.commit();                                               // now in place, durable
class PreparedFileReplacement {
 public:
  PreparedFileReplacement(PreparedFileReplacement&& other) noexcept;
  PreparedFileReplacement& operator=(PreparedFileReplacement&&) = delete;
  PreparedFileReplacement(const PreparedFileReplacement&) = delete;
  ~PreparedFileReplacement();

  // The rename and the directory flush, with writeFileAtomically's failures and
  // their outcomes. Once only (std::logic_error on a second call).
  void commit();
  const std::filesystem::path& target() const { return target_; }
  // The flushed file that commit() puts in place; empty once committed.
  const std::filesystem::path& temporary() const { return temporary_; }

 private:
  friend PreparedFileReplacement prepareFileReplacement(const std::filesystem::path&, std::string_view, mode_t,
                                                        FileOperations&);
  PreparedFileReplacement(std::filesystem::path target, std::filesystem::path temporary, FileOperations& operations);

  std::filesystem::path target_;
  std::filesystem::path temporary_;  // empty once committed or moved from
  FileOperations* operations_;
};

// Throws FileError as writeFileAtomically does before its rename, leaving no temporary.
PreparedFileReplacement prepareFileReplacement(const std::filesystem::path& target, std::string_view content,
                                               mode_t mode = 0600, FileOperations& operations = systemFileOperations());

// The whole file, or none when it does not exist.
std::optional<std::string> readFileIfPresent(const std::filesystem::path& path,
                                             FileOperations& operations = systemFileOperations());

// SHA-256 of the file's bytes as 64 lowercase hexadecimal digits, read in blocks
// (a core binary is never held in memory whole).
std::string sha256OfFile(const std::filesystem::path& path, FileOperations& operations = systemFileOperations());

}  // namespace qirvo::platform
