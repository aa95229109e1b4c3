#pragma once
// The small unencrypted preference component: one JSON object in a file of the
// application's home directory, loaded once per component off the UI thread.
//
//   PreferenceFileComponent prefs([] { return homeDirectory(); });
//   std::shared_ptr<Preferences> p = co_await prefs.getInstance();   // throws when unreadable
//   bool marker = p->getBool("secure_storage_install_marker").value_or(false);
//   co_await p->setBool("secure_storage_install_marker", true);
#include <QCoroTask>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/state/async/completer.h"
#include "app/state/records/value_traits.h"

namespace qirvo::state {

inline constexpr const char* kPreferenceFileName = "qirvo_preferences.json";

// Writes `values` as the preference file at `path` (temporary name, then moved
// into place); throws std::runtime_error.
void writePreferenceFile(const QString& path, const records::Json& values);

// The loaded preferences: the values in memory and the file they are written to.
class Preferences {
 public:
  // How the whole file is written; writePreferenceFile unless a test replaces it.
  using Writer = std::function<void(const QString& path, const records::Json& values)>;

  Preferences(QString filePath, records::Json values, Writer writer = writePreferenceFile);

  std::optional<bool> getBool(const std::string& key) const;
  // Sets the value in memory at once and writes the whole file (temporary name,
  // then moved into place) on a worker thread of its own, writes in the order
  // made; throws when the file cannot be written.
  QCoro::Task<void> setBool(std::string key, bool value);

  const QString& filePath() const { return filePath_; }
  const records::Json& values() const { return values_; }

 private:
  QString filePath_;
  records::Json values_;
  Writer writer_;
  std::shared_ptr<QThreadPool> writes_;
};
// Reads the preference file; a missing file is empty preferences, a damaged one throws.
records::Json readPreferenceFile(const QString& path);

// The platform's preference component as the application uses it.
class PreferenceComponent {
 public:
  virtual ~PreferenceComponent() = default;
  // The preferences object; the component loads once and later calls get the same
  // object (or the same failure).
  virtual QCoro::Task<std::shared_ptr<Preferences>> getInstance() = 0;
  // The name of the component's file in the home directory.
  virtual std::string fileName() const { return kPreferenceFileName; }
};

class PreferenceFileComponent final : public PreferenceComponent {
 public:
  // `homeDirectory` is asked once, at the first load.
  explicit PreferenceFileComponent(std::function<QString()> homeDirectory);
  QCoro::Task<std::shared_ptr<Preferences>> getInstance() override;

 private:
  std::function<QString()> homeDirectory_;
  std::optional<async::Future<std::shared_ptr<Preferences>>> loading_;
};

}  // namespace qirvo::state
