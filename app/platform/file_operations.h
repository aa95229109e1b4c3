#pragma once
// The file-system calls that durable writes and file hashing are built from,
// behind one interface so that tests can make any of them fail
// (faulting_file_operations.h). Each call behaves as its POSIX namesake: it
// returns -1 (or a short count) and leaves errno set on failure.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>

namespace qirvo::platform {

class FileOperations {
 public:
  virtual ~FileOperations() = default;

  virtual int open(const std::filesystem::path& path, int flags, mode_t mode) = 0;
  virtual ssize_t read(int fd, void* buffer, size_t size) = 0;
  virtual ssize_t write(int fd, const void* data, size_t size) = 0;
  virtual int fsync(int fd) = 0;
  virtual int fchmod(int fd, mode_t mode) = 0;
  virtual int close(int fd) = 0;
  virtual int rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  virtual int unlink(const std::filesystem::path& path) = 0;
};

// The machine's own calls.
FileOperations& systemFileOperations();

}  // namespace qirvo::platform
