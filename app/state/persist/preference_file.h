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

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/state/async/completer.h"
#include "app/state/records/value_traits.h"

namespace qirvo::state {

inline constexpr const char* kPreferenceFileName = "qirvo_preferences.json";

// The loaded preferences: the values in memory and the file they are written to.
class Preferences {
 public:
  Preferences(QString filePath, records::Json values) : filePath_(std::move(filePath)), values_(std::move(values)) {}

  std::optional<bool> getBool(const std::string& key) const;
  // Sets the value in memory and writes the whole file (temporary name, then
  // moved into place); throws when the file cannot be written.
  QCoro::Task<void> setBool(std::string key, bool value);

  const QString& filePath() const { return filePath_; }
  const records::Json& values() const { return values_; }

 private:
  QString filePath_;
  records::Json values_;
};

// Writes `values` as the preference file at `path` (temporary name, then moved
// into place); throws std::runtime_error.
void writePreferenceFile(const QString& path, const records::Json& values);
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
