#include "host/lib/secure_store/secure_file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/lib/secure_store/secure_storage_error.h"

namespace qirvo::host {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fileError(const std::string& action, const fs::path& path, int error) {
  throw SecureStoragePlatformError(SecureStoragePlatformError::Domain::fileSystem,
                                   action + " \"" + path.string() + "\": " + std::strerror(error), error);
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now so that a failing close (a late write error) is seen.
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

void syncDirectory(const fs::path& directory) {
  Fd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());  // best effort: the rename itself has happened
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
                         const std::function<void(const fs::path&)>& beforeRename) {
  std::string tmpl = (target.parent_path() / ("." + target.filename().string() + ".tmp.XXXXXX")).string();
  // mkostemp creates the file with mode 0600 and O_EXCL.
  Fd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
  if (fd.get() < 0) fileError("Cannot create a temporary file for", target, errno);
  const fs::path tmp = tmpl;
  auto fail = [&](const std::string& action, int error) {
    ::unlink(tmp.c_str());
    fileError(action, target, error);
  };
  if (::fchmod(fd.get(), 0600) != 0) fail("Cannot set the permissions of the temporary file for", errno);
  size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd.get(), content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("Cannot write", errno);
    }
    written += static_cast<size_t>(n);
  }
  if (::fsync(fd.get()) != 0) fail("Cannot flush", errno);
  if (fd.close() != 0) fail("Cannot write", errno);
  if (beforeRename) beforeRename(tmp);
  if (::rename(tmp.c_str(), target.c_str()) != 0) fail("Cannot replace", errno);
  syncDirectory(target.parent_path());
}

std::optional<std::string> readFileIfPresent(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    fileError("Cannot read", path, errno);
  }
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      fileError("Cannot read", path, errno);
    }
    content.append(buffer, static_cast<size_t>(n));
  }
  return content;
}

bool pathPresent(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

void removeFileIfPresent(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) fileError("Cannot remove", path, errno);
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
