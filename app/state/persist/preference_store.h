#pragma once
// The preferences as the application holds them: loaded once with a 10 s limit,
// shared through PreferenceStore, and checked at start-up by PreferencesRepair,
// which removes a preference file that could not be loaded and quits.
//
//   auto store = std::make_shared<PreferenceStore>(component, timers);   // starts loading
//   PreferencesRepair repair(store, homeDir, component.fileName());
//   co_await repair.run([&] { return appController.exit(); });
#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/state/async/completer.h"
#include "app/state/async/timer_factory.h"
#include "app/state/persist/preference_file.h"

namespace qirvo::state {

inline constexpr const char* kSecureStorageInstallMarker = "secure_storage_install_marker";
inline constexpr std::chrono::milliseconds kPreferenceLoadLimit{10'000};

// The preferences object, or null when the component failed or took longer than
// the limit (both logged as warnings). Never fails.
QCoro::Task<std::shared_ptr<Preferences>> loadPreferences(PreferenceComponent& component, async::TimerFactory& timers);

class PreferenceStore {
 public:
  // Starts loading at once; the component and timers must outlive the load.
  PreferenceStore(PreferenceComponent& component, async::TimerFactory& timers);

  // Completes once with the preferences, or null.
  async::Future<std::shared_ptr<Preferences>> preferences() const { return signal_.future(); }

 private:
  async::Completer<std::shared_ptr<Preferences>> signal_;
};

class PreferencesRepair {
 public:
  using HomeDirectory = std::function<QCoro::Task<QString>()>;

  PreferencesRepair(std::shared_ptr<PreferenceStore> store, HomeDirectory homeDirectory,
                    std::string fileName = kPreferenceFileName);

  QCoro::Task<bool> preferencesLoaded() const;
  QCoro::Task<QString> preferencesFilePath() const;
  // When the preferences did not load: deletes the preference file (anything
  // else at its path, such as a directory, is moved aside whole), puts a fresh
  // one in its place that keeps the install marker (so the next start does not
  // take this installation for a new one and wipe the secure store), and awaits
  // onCorrupted (the application's exit).
  QCoro::Task<void> run(std::function<QCoro::Task<void>()> onCorrupted) const;

 private:
  std::shared_ptr<PreferenceStore> store_;
  HomeDirectory homeDirectory_;
  std::string fileName_;
};

}  // namespace qirvo::state
