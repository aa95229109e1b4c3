#include "app/state/persist/preference_file.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QThreadPool>
#include <QtConcurrent>

#include <exception>
#include <optional>
#include <stdexcept>

namespace qirvo::state {

using records::Json;

namespace {

// Runs `job` on `pool` and hands its value, or its own exception, back to the
// awaiting coroutine (a QFuture would wrap the exception and lose its text).
template <class T, class F>
QCoro::Task<T> runOn(QThreadPool* pool, F job) {
  struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
  };
  auto outcome = std::make_shared<Outcome>();
  QFuture<void> done = QtConcurrent::run(pool, [outcome, job = std::move(job)]() mutable {
    try {
      outcome->value.emplace(job());
    } catch (...) {
      outcome->error = std::current_exception();
    }
  });
  co_await done;
  if (outcome->error) std::rethrow_exception(outcome->error);
  co_return std::move(*outcome->value);
}

}  // namespace

Preferences::Preferences(QString filePath, records::Json values, Writer writer)
    : filePath_(std::move(filePath)),
      values_(std::move(values)),
      writer_(std::move(writer)),
      writes_(std::make_shared<QThreadPool>()) {
  // One thread: writes land one at a time, in the order they were made.
  writes_->setMaxThreadCount(1);
}

std::optional<bool> Preferences::getBool(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

QCoro::Task<void> Preferences::setBool(std::string key, bool value) {
  values_[key] = value;
  // The file is written off the UI thread, from a copy of the values as they
  // are now; the pool is held until the write is done.
  std::shared_ptr<QThreadPool> writes = writes_;
  auto write = runOn<bool>(writes.get(), [writer = writer_, path = filePath_, values = values_] {
    writer(path, values);
    return true;
  });
  co_await std::move(write);
}

void writePreferenceFile(const QString& path, const Json& values) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QSaveFile file(path);
  const std::string text = values.dump();
  if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), static_cast<qint64>(text.size())) < 0 ||
      !file.commit())
    throw std::runtime_error("cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
}

Json readPreferenceFile(const QString& path) {
  QFile file(path);
  if (!file.exists()) return Json::object();
  if (!file.open(QIODevice::ReadOnly))
    throw std::runtime_error("cannot read " + path.toStdString() + ": " + file.errorString().toStdString());
  const QByteArray bytes = file.readAll();
  Json j = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) throw std::runtime_error("damaged preference file " + path.toStdString());
  return j;
}

PreferenceFileComponent::PreferenceFileComponent(std::function<QString()> homeDirectory)
    : homeDirectory_(std::move(homeDirectory)) {}

QCoro::Task<std::shared_ptr<Preferences>> PreferenceFileComponent::getInstance() {
  if (!loading_) {
    async::Completer<std::shared_ptr<Preferences>> done;
    done.markHandled();  // every caller gets the failure through its own await
    loading_ = done.future();
    const QString path = QDir(homeDirectory_()).filePath(QString::fromUtf8(kPreferenceFileName));
    [](QString path, async::Completer<std::shared_ptr<Preferences>> done) -> QCoro::Task<> {
      // The file is read off the UI thread, as the platform component does.
      auto read = runOn<Json>(QThreadPool::globalInstance(), [path] { return readPreferenceFile(path); });
      try {
        Json values = co_await std::move(read);
        done.complete(std::make_shared<Preferences>(path, std::move(values)));
      } catch (...) {
        done.completeError(std::current_exception());
      }
    }(path, done);
  }
  auto future = *loading_;
  co_return co_await future;
}

}  // namespace qirvo::state
