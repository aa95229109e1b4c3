#include "app/state/persist/preference_file.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QtConcurrent>

#include <stdexcept>

namespace qirvo::state {

using records::Json;

std::optional<bool> Preferences::getBool(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

QCoro::Task<void> Preferences::setBool(std::string key, bool value) {
  values_[key] = value;
  writePreferenceFile(filePath_, values_);
  co_return;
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
      QFuture<Json> read = QtConcurrent::run([path] { return readPreferenceFile(path); });
      try {
        Json values = co_await read;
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
