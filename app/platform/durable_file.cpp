#include "app/platform/durable_file.h"

#include <fcntl.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <random>
#include <utility>

namespace qirvo::platform {

namespace fs = std::filesystem;

namespace {

constexpr size_t kBlockSize = 64 * 1024;
constexpr int kTemporaryNameAttempts = 64;

// Closes on scope exit unless closed explicitly (a close that fails is a late
// write error and must be seen by the writer).
class Descriptor {
 public:
  Descriptor(FileOperations& operations, int fd) : operations_(operations), fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) operations_.close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int close() {
    const int rc = operations_.close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  FileOperations& operations_;
  int fd_;
};

// Hands the file's content to `consume` block by block, up to its end.
template <class Consume>
void readBlocks(FileOperations& operations, int fd, const fs::path& path, Consume&& consume) {
  auto buffer = std::make_unique<char[]>(kBlockSize);
  for (;;) {
    const ssize_t n = operations.read(fd, buffer.get(), kBlockSize);
    if (n == 0) return;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError("Cannot read", path, errno);
    }
    consume(buffer.get(), static_cast<size_t>(n));
  }
}

std::string randomSuffix() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
  std::string suffix(8, '\0');
  for (char& c : suffix) c = kAlphabet[pick(generator)];
  return suffix;
}

// A new file beside `target` that only this call has opened: created with
// O_EXCL under a fresh name, never following a link.
int createTemporary(FileOperations& operations, const fs::path& target, mode_t mode, fs::path& temporary) {
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    temporary = target.parent_path() / ("." + target.filename().string() + ".tmp." + randomSuffix());
    const int fd = operations.open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

void writeAll(FileOperations& operations, int fd, std::string_view content,
              const std::function<void(const std::string&, int)>& fail) {
  size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = operations.write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("Cannot write", errno);
    }
    // A write that moves nothing would loop for ever; the system calls it no space.
    if (n == 0) fail("Cannot write", ENOSPC);
    written += static_cast<size_t>(n);
  }
}

void syncDirectory(FileOperations& operations, const fs::path& directory, const fs::path& target) {
  Descriptor fd(operations, operations.open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (fd.get() < 0) throw FileError("Cannot flush the directory of", target, errno);
  if (operations.fsync(fd.get()) != 0) throw FileError("Cannot flush the directory of", target, errno);
}

}  // namespace

FileError::FileError(const std::string& action, const fs::path& path, int error)
    : std::runtime_error(action + " \"" + path.string() + "\": " + std::strerror(error)), error_(error) {}

void writeFileAtomically(const fs::path& target, std::string_view content, const AtomicWriteOptions& options,
                         FileOperations& operations) {
  PreparedFileReplacement replacement = prepareFileReplacement(target, content, options.mode, operations);
  if (options.beforeRename) options.beforeRename(replacement.temporary());  // a throw drops the temporary
  replacement.commit();
}

PreparedFileReplacement prepareFileReplacement(const fs::path& target, std::string_view content, mode_t mode,
                                               FileOperations& operations) {
  fs::path temporary;
  Descriptor fd(operations, createTemporary(operations, target, mode, temporary));
  if (fd.get() < 0) throw FileError("Cannot create a temporary file for", target, errno);
  const auto fail = [&](const std::string& action, int error) {
    if (fd.get() >= 0) fd.close();
    operations.unlink(temporary);
    throw FileError(action, target, error);
  };
  // The creation mode passed the umask; set it exactly.
  if (operations.fchmod(fd.get(), mode) != 0) fail("Cannot set the permissions of the temporary file for", errno);
  writeAll(operations, fd.get(), content, fail);
  if (operations.fsync(fd.get()) != 0) fail("Cannot flush", errno);
  if (fd.close() != 0) fail("Cannot write", errno);
  return PreparedFileReplacement(target, temporary, operations);
}

PreparedFileReplacement::PreparedFileReplacement(fs::path target, fs::path temporary, FileOperations& operations)
    : target_(std::move(target)), temporary_(std::move(temporary)), operations_(&operations) {}

PreparedFileReplacement::PreparedFileReplacement(PreparedFileReplacement&& other) noexcept
    : target_(std::move(other.target_)), temporary_(std::exchange(other.temporary_, {})), operations_(other.operations_) {}

PreparedFileReplacement::~PreparedFileReplacement() {
  if (!temporary_.empty()) operations_->unlink(temporary_);
}

void PreparedFileReplacement::commit() {
  if (temporary_.empty()) throw std::logic_error("the replacement of \"" + target_.string() + "\" was committed already");
  const fs::path temporary = std::exchange(temporary_, {});
  if (operations_->rename(temporary, target_) != 0) {
    const int error = errno;
    operations_->unlink(temporary);
    throw FileError("Cannot replace", target_, error);
  }
  syncDirectory(*operations_, target_.parent_path().empty() ? fs::path(".") : target_.parent_path(), target_);
}

std::optional<std::string> readFileIfPresent(const fs::path& path, FileOperations& operations) {
  Descriptor fd(operations, operations.open(path, O_RDONLY | O_CLOEXEC, 0));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw FileError("Cannot read", path, errno);
  }
  std::string content;
  readBlocks(operations, fd.get(), path, [&](const char* data, size_t n) { content.append(data, n); });
  return content;
}

std::string sha256OfFile(const fs::path& path, FileOperations& operations) {
  Descriptor fd(operations, operations.open(path, O_RDONLY | O_CLOEXEC, 0));
  if (fd.get() < 0) throw FileError("Cannot read", path, errno);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
  readBlocks(operations, fd.get(), path,
             [&](const char* data, size_t n) { EVP_DigestUpdate(context.get(), data, n); });
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0f];
  }
  return hex;
}

}  // namespace qirvo::platform
