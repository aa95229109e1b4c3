#pragma once
// File operations that pass to real ones (the machine's by default) but fail
// where a test says: a chosen call fails with a chosen errno, writes move fewer
// bytes than asked, or the disk fills up after so many bytes. Every call is
// recorded, so a test can also check the order of writes, flushes and renames.
//
//   FaultingFileOperations files;
//   files.failAt(FileCall::fsync, EIO);          // the next fsync fails
//   files.setDiskSpace(100);                     // then ENOSPC
//   writeFileAtomically(path, text, {}, files);
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/file_operations.h"

namespace qirvo::platform {

enum class FileCall { open, read, write, fsync, fchmod, close, rename, unlink };

const char* fileCallName(FileCall call);

class FaultingFileOperations final : public FileOperations {
 public:
  struct Record {
    FileCall call;
    std::filesystem::path path;  // the path the call names or the descriptor was opened on
    int flags = 0;               // open's flags
    mode_t mode = 0;             // open's or fchmod's mode
    int result = 0;
  };

  explicit FaultingFileOperations(FileOperations& real = systemFileOperations()) : real_(real) {}

  // The nth call of that kind from now on (1: the next one) fails with `error`
  // without reaching the real call. `pathContains`, when given, counts only calls
  // on paths holding that text.
  void failAt(FileCall call, int error, int nth = 1, std::string pathContains = {});
  // Every write moves at most this many bytes.
  void limitWriteSize(size_t bytes) { writeLimit_ = bytes; }
  // Writes fail with ENOSPC once this many more bytes have been written (a write
  // that crosses the limit moves what still fits).
  void setDiskSpace(size_t bytes) { space_ = bytes; }

  std::vector<Record> records() const;
  // The kinds of the recorded calls in order, as "open write fsync ...".
  std::string callSequence() const;
  int count(FileCall call) const;

  int open(const std::filesystem::path& path, int flags, mode_t mode) override;
  ssize_t read(int fd, void* buffer, size_t size) override;
  ssize_t write(int fd, const void* data, size_t size) override;
  int fsync(int fd) override;
  int fchmod(int fd, mode_t mode) override;
  int close(int fd) override;
  int rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  int unlink(const std::filesystem::path& path) override;

 private:
  struct Fault {
    FileCall call;
    int error;
    int remaining;  // calls to let through first
    std::string pathContains;
  };
  // The error to fail this call with, if a fault is due; counts the call.
  std::optional<int> due(FileCall call, const std::filesystem::path& path);
  int record(Record r);
  // Fails the call when a fault is due, else runs `real`; records either way.
  template <class Real>
  auto pass(Record r, Real&& real) -> decltype(real());
  std::filesystem::path pathOf(int fd) const;

  FileOperations& real_;
  mutable std::mutex mutex_;
  std::vector<Fault> faults_;
  std::vector<Record> records_;
  std::map<int, std::filesystem::path> open_;
  std::optional<size_t> writeLimit_;
  std::optional<size_t> space_;
};

}  // namespace qirvo::platform
