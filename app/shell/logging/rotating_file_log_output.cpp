#include "app/shell/logging/rotating_file_log_output.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtConcurrent>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace qirvo::shell {

namespace {

constexpr size_t kWriteBuffer = 64 * 1024;
// Same-millisecond names are moved on by a millisecond; this bounds the search.
constexpr int kNameAttempts = 1000;

}  // namespace

RotatingFileLogOutput::RotatingFileLogOutput(RotatingFileSettings settings) : settings_(std::move(settings)) {}

RotatingFileLogOutput::~RotatingFileLogOutput() {
  waitForCleanup();
  std::lock_guard lock(mutex_);
  if (file_) std::fclose(file_);
}

bool RotatingFileLogOutput::isLogFileName(const QString& baseName) {
  thread_local const QRegularExpression pattern(
      QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}-\\d{2}-\\d{2}(-\\d{3})?\\+08-00\\.log$"));
  return pattern.match(baseName).hasMatch();
}

void RotatingFileLogOutput::init() {
  if (!QDir().mkpath(settings_.directory))
    throw std::runtime_error("Unable to create logs directory " + settings_.directory.toStdString());
  std::lock_guard lock(mutex_);
  openNewFileLocked();
}

void RotatingFileLogOutput::openNewFileLocked() {
  // Two files begun in the same millisecond would share a name and the second
  // would append to the first; move the time on until the name is free. The name
  // keeps the clean-up pattern and still sorts by creation.
  auto time = settings_.clock();
  const QDir dir(settings_.directory);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt, time += std::chrono::milliseconds(1)) {
    const QString path = dir.filePath(logFileNameFor(time));
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      throw std::runtime_error("Unable to create log file " + path.toStdString() + ": " + std::strerror(errno));
    }
    std::FILE* f = ::fdopen(fd, "a");
    if (!f) {
      ::close(fd);
      throw std::runtime_error("Unable to open log file " + path.toStdString());
    }
    std::setvbuf(f, nullptr, _IOFBF, kWriteBuffer);
    file_ = f;
    currentPath_ = path;
    bytes_ = 0;
    return;
  }
  throw std::runtime_error("No free log file name in " + settings_.directory.toStdString());
}

void RotatingFileLogOutput::writeLocked(const QByteArray& utf8) {
  std::fwrite(utf8.constData(), 1, size_t(utf8.size()), file_);
  std::fputc('\n', file_);
  bytes_ += utf8.size() + 1;
}

void RotatingFileLogOutput::write(const LogRecord& record) {
  if (record.messageText.isEmpty()) return;
  std::lock_guard lock(mutex_);
  // A failed rotation left no file: try again with this line.
  if (!file_) openNewFileLocked();
  writeLocked(record.lineUtf8);
  if (!record.stackTrace.isEmpty()) writeLocked(record.stackTrace.toUtf8());
  if (bytes_ >= settings_.maxFileBytes) rotateLocked();
}

void RotatingFileLogOutput::rotateLocked() {
  std::FILE* old = std::exchange(file_, nullptr);
  std::fclose(old);
  openNewFileLocked();
  if (!cleanup_.isRunning()) {
    cleanup_ = QtConcurrent::run(&RotatingFileLogOutput::cleanUpLogFiles, settings_.directory, settings_.filesKept);
  }
}

void RotatingFileLogOutput::flush() {
  std::lock_guard lock(mutex_);
  if (file_) std::fflush(file_);
}

QString RotatingFileLogOutput::currentFilePath() const {
  std::lock_guard lock(mutex_);
  return currentPath_;
}

std::int64_t RotatingFileLogOutput::countedBytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

void RotatingFileLogOutput::waitForCleanup() {
  QFuture<void> running;
  {
    std::lock_guard lock(mutex_);
    running = cleanup_;
  }
  running.waitForFinished();
}

void RotatingFileLogOutput::cleanUpLogFiles(const QString& directory, int keep) {
  const QDir dir(directory);
  if (!dir.exists()) return;
  QStringList names;
  for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks)) {
    if (info.isFile() && isLogFileName(info.fileName())) names.append(info.fileName());
  }
  std::sort(names.begin(), names.end(), std::greater<>());
  for (qsizetype i = keep; i < names.size(); ++i) QFile::remove(dir.filePath(names[i]));
}

}  // namespace qirvo::shell
