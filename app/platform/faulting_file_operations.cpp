#include "app/platform/faulting_file_operations.h"

#include <cerrno>

namespace qirvo::platform {

namespace fs = std::filesystem;

const char* fileCallName(FileCall call) {
  switch (call) {
    case FileCall::open: return "open";
    case FileCall::read: return "read";
    case FileCall::write: return "write";
    case FileCall::fsync: return "fsync";
    case FileCall::fchmod: return "fchmod";
    case FileCall::close: return "close";
    case FileCall::rename: return "rename";
    case FileCall::unlink: return "unlink";
  }
  return "?";
}

void FaultingFileOperations::failAt(FileCall call, int error, int nth, std::string pathContains) {
  std::lock_guard lock(mutex_);
  faults_.push_back({call, error, nth - 1, std::move(pathContains)});
}

std::optional<int> FaultingFileOperations::due(FileCall call, const fs::path& path) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->call != call) continue;
    if (!it->pathContains.empty() && path.string().find(it->pathContains) == std::string::npos) continue;
    if (it->remaining-- > 0) continue;
    const int error = it->error;
    faults_.erase(it);
    return error;
  }
  return std::nullopt;
}

int FaultingFileOperations::record(Record r) {
  records_.push_back(std::move(r));
  return records_.back().result;
}

fs::path FaultingFileOperations::pathOf(int fd) const {
  auto it = open_.find(fd);
  return it == open_.end() ? fs::path() : it->second;
}

std::vector<FaultingFileOperations::Record> FaultingFileOperations::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::string FaultingFileOperations::callSequence() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (const auto& r : records_) out += (out.empty() ? "" : " ") + std::string(fileCallName(r.call));
  return out;
}

int FaultingFileOperations::count(FileCall call) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const auto& r : records_) n += r.call == call;
  return n;
}

template <class Real>
auto FaultingFileOperations::pass(Record r, Real&& real) -> decltype(real()) {
  if (auto error = due(r.call, r.path)) {
    r.result = -1;
    record(std::move(r));
    errno = *error;
    return -1;
  }
  const auto result = real();
  const int saved = errno;
  r.result = static_cast<int>(result);
  record(std::move(r));
  errno = saved;
  return result;
}

int FaultingFileOperations::open(const fs::path& path, int flags, mode_t mode) {
  std::lock_guard lock(mutex_);
  const int fd = pass({FileCall::open, path, flags, mode}, [&] { return real_.open(path, flags, mode); });
  if (fd >= 0) open_[fd] = path;
  return fd;
}

ssize_t FaultingFileOperations::read(int fd, void* buffer, size_t size) {
  std::lock_guard lock(mutex_);
  return pass({FileCall::read, pathOf(fd)}, [&] { return real_.read(fd, buffer, size); });
}

ssize_t FaultingFileOperations::write(int fd, const void* data, size_t size) {
  std::lock_guard lock(mutex_);
  if (space_ && *space_ == 0 && size > 0) {
    record({FileCall::write, pathOf(fd), 0, 0, -1});
    errno = ENOSPC;
    return -1;
  }
  if (writeLimit_ && size > *writeLimit_) size = *writeLimit_;
  if (space_ && size > *space_) size = *space_;
  const ssize_t n = pass({FileCall::write, pathOf(fd)}, [&] { return real_.write(fd, data, size); });
  if (n > 0 && space_) *space_ -= static_cast<size_t>(n);
  return n;
}

int FaultingFileOperations::fsync(int fd) {
  std::lock_guard lock(mutex_);
  return pass({FileCall::fsync, pathOf(fd)}, [&] { return real_.fsync(fd); });
}

int FaultingFileOperations::fchmod(int fd, mode_t mode) {
  std::lock_guard lock(mutex_);
  return pass({FileCall::fchmod, pathOf(fd), 0, mode}, [&] { return real_.fchmod(fd, mode); });
}

int FaultingFileOperations::close(int fd) {
  std::lock_guard lock(mutex_);
  const fs::path path = pathOf(fd);
  open_.erase(fd);
  // A close made to fail still releases the descriptor, as the system's does.
  int rc = real_.close(fd);
  return pass({FileCall::close, path}, [&] { return rc; });
}

int FaultingFileOperations::rename(const fs::path& from, const fs::path& to) {
  std::lock_guard lock(mutex_);
  return pass({FileCall::rename, to}, [&] { return real_.rename(from, to); });
}

int FaultingFileOperations::unlink(const fs::path& path) {
  std::lock_guard lock(mutex_);
  return pass({FileCall::unlink, path}, [&] { return real_.unlink(path); });
}

}  // namespace qirvo::platform
