#pragma once
// File operations on one directory that remember what a power loss would leave
// of it: only bytes a file's fsync flushed, under the names the directory had at
// its last fsync (so a create, rename or delete not followed by a directory
// fsync is lost). Calls pass to the machine's own until the cut; from the cut on
// every call fails with EIO, as on a machine that has gone dark.
//
//   PowerLossFileOperations files(home);
//   files.cutAfter(5);                  // the power goes after the 5th call
//   ... run the code under test over `files` ...
//   files.applyPowerLoss();             // the directory as the next boot finds it
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "app/platform/file_operations.h"

namespace qirvo::test {

class PowerLossFileOperations final : public platform::FileOperations {
 public:
  // What `dir` holds now counts as on disk.
  explicit PowerLossFileOperations(std::filesystem::path dir,
                                   platform::FileOperations& real = platform::systemFileOperations());

  // The power goes right after `operations` more calls; none: it never goes.
  void cutAfter(std::optional<int> operations);
  bool powerLost() const { return cutAt_ && calls_ >= *cutAt_; }
  int calls() const { return calls_; }

  // Name -> content of what the directory would hold after the loss.
  std::map<std::string, std::string> durableFiles() const;
  // Makes the directory hold exactly durableFiles().
  void applyPowerLoss() const;

  int open(const std::filesystem::path& path, int flags, mode_t mode) override;
  ssize_t read(int fd, void* buffer, size_t size) override;
  ssize_t write(int fd, const void* data, size_t size) override;
  int fsync(int fd) override;
  int fchmod(int fd, mode_t mode) override;
  int close(int fd) override;
  int rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  int unlink(const std::filesystem::path& path) override;

 private:
  // Counts the call; false (errno EIO) once the power is gone.
  bool admit();
  int identityOf(ino_t inode);
  void syncDirectory();

  std::filesystem::path dir_;
  platform::FileOperations& real_;
  std::optional<int> cutAt_;
  int calls_ = 0;
  int nextIdentity_ = 1;
  // A file's identity outlives its inode number, which a new file may reuse.
  std::map<ino_t, int> identityOfInode_;
  std::map<int, std::string> durableData_;          // identity -> flushed bytes
  std::map<std::string, int> durableEntries_;       // name -> identity
  std::map<int, ino_t> fileOf_;                     // open descriptor -> inode (files in dir_)
  std::map<int, bool> isDirectory_;                 // open descriptor of dir_ itself
};

}  // namespace qirvo::test
