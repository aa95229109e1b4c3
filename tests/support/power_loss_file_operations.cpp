/*
 * Passes file operations on to a real implementation while keeping in memory what would survive a
 * power loss in one directory. A file's content becomes durable when the file is synced, its name
 * when the directory is synced; the two are joined by an identity number. Every operation first
 * asks admit(), which counts it or, once power is lost, refuses it with EIO. applyPowerLoss() then
 * makes the directory match the durable state.
 */
#include "tests/support/power_loss_file_operations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace qirvo::test {

namespace fs = std::filesystem;

namespace {

std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

PowerLossFileOperations::PowerLossFileOperations(fs::path dir, platform::FileOperations& real)
    : dir_(std::move(dir)), real_(real) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir_, ec)) {
    if (!entry.is_regular_file()) continue;
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) != 0) continue;
    // Files present at the start count as durable in both name and content.
    const int id = identityOf(st.st_ino);
    durableData_[id] = readWhole(entry.path());
    durableEntries_[entry.path().filename().string()] = id;
  }
}

void PowerLossFileOperations::cutAfter(std::optional<int> operations) {
  // The limit counts from now: after 5 admitted calls, a value of 2 stores 7. No value removes the
  // limit.
  cutAt_ = operations ? std::optional<int>(calls_ + *operations) : std::nullopt;
}

bool PowerLossFileOperations::admit() {
  if (powerLost()) {
    errno = EIO;
    return false;
  }
  ++calls_;
  return true;
}

// Identities are separate from inode numbers because a file system may give a deleted file's
// number to a new one.
int PowerLossFileOperations::identityOf(ino_t inode) {
  auto [it, added] = identityOfInode_.try_emplace(inode, nextIdentity_);
  if (added) ++nextIdentity_;
  return it->second;
}

std::map<std::string, std::string> PowerLossFileOperations::durableFiles() const {
  std::map<std::string, std::string> out;
  for (const auto& [name, id] : durableEntries_) {
    const auto data = durableData_.find(id);
    // A name that was synced without its content comes back as an empty file.
    out[name] = data == durableData_.end() ? std::string() : data->second;
  }
  return out;
}

void PowerLossFileOperations::applyPowerLoss() const {
  std::error_code ec;
  // Everything is removed, subdirectories included, and then the durable regular files are written
  // back.
  for (const auto& entry : fs::directory_iterator(dir_, ec)) fs::remove_all(entry.path(), ec);
  for (const auto& [name, content] : durableFiles()) std::ofstream(dir_ / name, std::ios::binary) << content;
}

void PowerLossFileOperations::syncDirectory() {
  // Rebuilt from the names present now, so earlier creations, renames and removals become durable
  // together.
  durableEntries_.clear();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir_, ec)) {
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    durableEntries_[entry.path().filename().string()] = identityOf(st.st_ino);
  }
}

int PowerLossFileOperations::open(const fs::path& path, int flags, mode_t mode) {
  if (!admit()) return -1;
  const bool inDir = path.parent_path() == dir_;
  // Has to be checked before opening, since the open may create the file.
  const bool existed = inDir && fs::exists(path);
  const int fd = real_.open(path, flags, mode);
  if (fd < 0) return fd;
  if (path == dir_) {
    isDirectory_[fd] = true;
  } else if (inDir) {
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
      // A newly created file is a new identity even on a reused inode number.
      if (!existed) identityOfInode_.erase(st.st_ino);
      identityOf(st.st_ino);
      fileOf_[fd] = st.st_ino;
    }
  }
  return fd;
}

ssize_t PowerLossFileOperations::read(int fd, void* buffer, size_t size) {
  if (!admit()) return -1;
  return real_.read(fd, buffer, size);
}

ssize_t PowerLossFileOperations::write(int fd, const void* data, size_t size) {
  if (!admit()) return -1;
  return real_.write(fd, data, size);
}

int PowerLossFileOperations::fsync(int fd) {
  if (!admit()) return -1;
  const int result = real_.fsync(fd);
  if (result != 0) return result;
  if (isDirectory_.count(fd)) {
    syncDirectory();
  } else if (const auto file = fileOf_.find(fd); file != fileOf_.end()) {
    // The descriptor may be write-only: read the same file through /proc.
    durableData_[identityOf(file->second)] = readWhole("/proc/self/fd/" + std::to_string(fd));
  }
  return result;
}

int PowerLossFileOperations::fchmod(int fd, mode_t mode) {
  if (!admit()) return -1;
  return real_.fchmod(fd, mode);
}

int PowerLossFileOperations::close(int fd) {
  // Forgotten even when the call is refused, because the system may reuse the descriptor number
  // for another file.
  fileOf_.erase(fd);
  isDirectory_.erase(fd);
  if (!admit()) {
    // The descriptor is gone with the machine either way.
    real_.close(fd);
    // Set again because the real close may have changed errno.
    errno = EIO;
    return -1;
  }
  return real_.close(fd);
}

int PowerLossFileOperations::rename(const fs::path& from, const fs::path& to) {
  if (!admit()) return -1;
  // The durable names stay as they were until the directory is synced: after a power loss the old
  // name still leads to its file. The same holds for unlink.
  return real_.rename(from, to);
}

int PowerLossFileOperations::unlink(const fs::path& path) {
  if (!admit()) return -1;
  return real_.unlink(path);
}

}  // namespace qirvo::test
