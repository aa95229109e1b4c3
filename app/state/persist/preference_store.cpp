#include "app/state/persist/preference_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/shell/logging/app_logger.h"
#include "app/state/async/with_timeout.h"
#include "app/state/persist/secure_storage.h"

namespace qirvo::state {

namespace {
constexpr const char* kComponentTag = "SHARED_PREFS";
constexpr const char* kRepairTag = "PREF";

// "<path>.corrupt.<unix seconds>", with ".1", ".2", ... behind it when taken.
QString freeAsideName(const QString& path) {
  const QString base = path + QStringLiteral(".corrupt.") + QString::number(QDateTime::currentSecsSinceEpoch());
  QString candidate = base;
  for (int n = 1; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++n)
    candidate = base + QLatin1Char('.') + QString::number(n);
  return candidate;
}
}  // namespace

QCoro::Task<std::shared_ptr<Preferences>> loadPreferences(PreferenceComponent& component, async::TimerFactory& timers) {
  try {
    async::TimeoutHandlers<std::shared_ptr<Preferences>> handlers;
    handlers.onTimeout = []() -> std::shared_ptr<Preferences> {
      shell::appLogger().tagWarn(kComponentTag, QStringLiteral("Getting the preferences object timed out after %1 ms")
                                                    .arg(kPreferenceLoadLimit.count()));
      throw async::TimeoutError("Initialization of the preferences timed out", kPreferenceLoadLimit);
    };
    auto load = component.getInstance();
    auto limited = async::withTimeout(timers, std::move(load), kPreferenceLoadLimit, handlers);
    co_return co_await std::move(limited);
  } catch (...) {
    shell::appLogger().tagWarn(kComponentTag, QStringLiteral("Getting the preferences object failed: ") +
                                                  describeStorageError(std::current_exception()));
  }
  co_return std::shared_ptr<Preferences>{};
}

PreferenceStore::PreferenceStore(PreferenceComponent& component, async::TimerFactory& timers) {
  [](PreferenceComponent& c, async::TimerFactory& t, async::Completer<std::shared_ptr<Preferences>> signal)
      -> QCoro::Task<> {
    auto load = loadPreferences(c, t);
    std::shared_ptr<Preferences> prefs = co_await std::move(load);
    signal.complete(std::move(prefs));
  }(component, timers, signal_);
}

PreferencesRepair::PreferencesRepair(std::shared_ptr<PreferenceStore> store, HomeDirectory homeDirectory,
                                     std::string fileName)
    : store_(std::move(store)), homeDirectory_(std::move(homeDirectory)), fileName_(std::move(fileName)) {}

QCoro::Task<bool> PreferencesRepair::preferencesLoaded() const {
  auto store = store_;
  auto signal = store->preferences();
  std::shared_ptr<Preferences> prefs = co_await signal;
  co_return prefs != nullptr;
}

QCoro::Task<QString> PreferencesRepair::preferencesFilePath() const {
  auto home = homeDirectory_;
  const QString name = QString::fromStdString(fileName_);
  auto ask = home();
  const QString dir = co_await std::move(ask);
  co_return QDir(dir).filePath(name);
}

QCoro::Task<void> PreferencesRepair::run(std::function<QCoro::Task<void>()> onCorrupted) const {
  // Copies: the repair ends by quitting, and this object may go first.
  PreferencesRepair self = *this;
  auto loaded = self.preferencesLoaded();
  if (co_await std::move(loaded)) co_return;
  auto& log = shell::appLogger();
  log.tagWarn(kRepairTag, QStringLiteral("Preferences are corrupted, cleaning them up automatically"));
  try {
    auto where = self.preferencesFilePath();
    const QString path = co_await std::move(where);
    const QFileInfo inTheWay(path);
    if (inTheWay.isFile() && !inTheWay.isSymLink()) {
      if (!QFile::remove(path)) throw std::runtime_error("cannot remove " + path.toStdString());
      shell::appLogger().tagInfo(kRepairTag, QStringLiteral("Deleted corrupted preferences file"));
    } else if (inTheWay.exists() || inTheWay.isSymLink()) {
      // A directory (or a link to one) cannot be deleted like the file, and
      // left there it fails every start the same way: it is kept aside whole.
      const QString aside = freeAsideName(path);
      if (!QDir().rename(path, aside)) throw std::runtime_error("cannot move " + path.toStdString() + " aside");
      shell::appLogger().tagInfo(kRepairTag, QStringLiteral("Moved what stood at the preferences path aside to ") + aside);
    }
    if (inTheWay.exists() || inTheWay.isSymLink()) {
      // A preference file exists only once the clear-on-reinstall step has emptied
      // the secure store and set the marker: keep that fact, or the next start
      // would wipe the user's login, settings and subscription.
      try {
        writePreferenceFile(path, records::Json{{kSecureStorageInstallMarker, true}});
        shell::appLogger().tagInfo(kRepairTag, QStringLiteral("Wrote fresh preferences keeping the install marker"));
      } catch (const std::exception& e) {
        shell::appLogger().tagError(kRepairTag, QStringLiteral("Failed to write fresh preferences: ") +
                                                    QString::fromUtf8(e.what()));
      }
    }
  } catch (...) {
    shell::appLogger().tagError(kRepairTag, QStringLiteral("Failed to delete preferences: ") +
                                                describeStorageError(std::current_exception()));
  }
  auto quit = onCorrupted();
  co_await std::move(quit);
}

}  // namespace qirvo::state
