/*
 * Builds the application settings page: a table of on/off settings, the core log level, the
 * diagnostic id, the secure storage repair, the app version and, when the remote config asks for
 * it, a resource update row. watch() creates the two helper models that buildRows() reads through,
 * so it has to run first. Edits go to the app settings store, and its provider then triggers a
 * rebuild; the helper models ask for one through their signals. Row callbacks hold the container
 * weakly, and the repair checks after each suspension that its view is still there.
 */
#include "app/screens/settings/application_settings.h"

#include "app/l10n/messages.h"
#include "app/screens/settings/settings_rules.h"
#include "app/services/assets/asset_update_triggers.h"
#include "app/services/remote_config/remote_config_sync.h"
#include "app/services/update/app_update_checker.h"
#include "app/shell/crash/release_info.h"
#include "app/shell/startup/platform_info.h"
#include "app/state/actions/async_guard.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/persist/persist_providers.h"
#include "app/state/persist/secure_storage.h"
#include "app/state/stores/settings_providers.h"
#include "app/ui/dialogs/confirm_dialogs.h"
#include "app/ui/format/icons.h"
#include "app/ui/ports/user_interface_context.h"
#include "app/ui/rows/diagnostic_id_row.h"

namespace qirvo::screens {

namespace {

using state::AppSettingProps;

// Describes one switch through member pointers, so a single loop can read the field, write it and
// fetch its two texts.
struct SwitchRow {
  bool AppSettingProps::*field;
  char32_t icon;
  QString (l10n::Messages::*title)() const;
  QString (l10n::Messages::*subtitle)() const;
};

// Table order is row order. It stores pointers to the message functions, not texts, so the rows
// pick up the current language although the table is made once.
const std::vector<SwitchRow>& switchRows() {
  static const std::vector<SwitchRow> rows = {
      {&AppSettingProps::minimizeOnExit, 0xF1CE, &l10n::Messages::minimizeOnExit, &l10n::Messages::minimizeOnExitDesc},
      {&AppSettingProps::autoLaunch, 0xF0653, &l10n::Messages::autoLaunch, &l10n::Messages::autoLaunchDesc},
      {&AppSettingProps::silentLaunch, 0xF4A0, &l10n::Messages::silentLaunch, &l10n::Messages::silentLaunchDesc},
      {&AppSettingProps::autoRun, 0xF2B1, &l10n::Messages::autoRun, &l10n::Messages::autoRunDesc},
      {&AppSettingProps::showConnections, 0xEF0D, &l10n::Messages::showConnections,
       &l10n::Messages::showConnectionsDesc},
      {&AppSettingProps::showLogs, 0xEE93, &l10n::Messages::showLogs, &l10n::Messages::showLogsDesc},
      {&AppSettingProps::showTraySpeed, 0xF3C3, &l10n::Messages::showTraySpeed, &l10n::Messages::showTraySpeedDesc},
  };
  return rows;
}

// Upper-cases the enumerator's name: one called `error` would show as ERROR. Used for the row's
// trailing text and for the options.
QString levelName(const state::LogLevel& level) {
  return QString::fromUtf8(std::string(enums::enumName(level))).toUpper();
}

}  // namespace

const state::Provider<SecureStorageRepair> secureStorageRepairProvider{
    "secureStorageRepairProvider", [](state::Ref& ref) -> SecureStorageRepair {
      std::shared_ptr<state::SecureStorage> storage = ref.read(state::secureStorageProvider);
      // The closure owns a share of the storage, so a repair that runs after a dialog does not
      // need the container any more.
      return [storage]() { return storage->repairMacEncryptedStorage(); };
    }};

// Needs both the flag and a usable URL. A URL of blanks alone is trimmed to nothing and counts as
// missing, so (true, "  ") gives false.
bool showsResourceUpdateRow(bool enabled, const std::string& manifestUrl) {
  return enabled && !QString::fromStdString(manifestUrl).trimmed().isEmpty();
}

// Asks for confirmation, runs the repair under the async guard and reports success. The context is
// taken by value, so the coroutine's frame holds it across the suspensions; the container is a
// reference and is used only before the first one.
QCoro::Task<void> repairSecureStorage(state::ProviderContainer& container, ui::ViewContextPtr context) {
  if (!context) co_return;
  // Everything the steps after a suspension need, taken while the container is here.
  std::shared_ptr<ui::DialogPresenter> presenter = container.read(ui::dialogPresenterProvider);
  std::shared_ptr<ui::AsyncActionRunner> runner = container.read(ui::asyncGuardProvider);
  SecureStorageRepair repair = container.read(secureStorageRepairProvider);
  const QString title = QString::fromUtf8(kRepairTitle);
  QCoro::Task<std::optional<bool>> asking = ui::showDestructiveConfirmDialog(
      *presenter, l10n::Messages().reset(), context, QString::fromUtf8(kRepairMessage), title);
  const std::optional<bool> answer = co_await std::move(asking);
  // Stops on a no and on a dialog closed without an answer. The view may also have gone while the
  // dialog was open, hence the mounted check.
  if (answer != true || !context->mounted()) co_return;
  // A lambda coroutine reads its captures from the closure object, not from its own frame, so the
  // closure is kept in a named local instead of a temporary.
  auto job = [repair]() -> QCoro::Task<bool> { co_return co_await repair(); };
  QCoro::Task<ui::Result<bool>> guarded =
      ui::guardAsync(runner, job, {.label = title, .loading = true, .asMessage = false});
  const ui::Result<bool> result = co_await std::move(guarded);
  if (!context->mounted()) co_return;
  // Success of the guard and the repair's own result are separate: a repair that ran without error
  // but returned false gives no message here.
  if (result.isSuccess() && result.data == true) ui::showAppMessage(*context, QString::fromUtf8(kRepairDone));
}

ApplicationSettingsModel::ApplicationSettingsModel(QObject* parent) : SettingsRowsModel(parent) {}
ApplicationSettingsModel::~ApplicationSettingsModel() = default;

void ApplicationSettingsModel::watch() {
  state::ProviderContainer& c = container();
  // The resource row first: a known id is reported at once, and the rows it
  // rebuilds include the resource row.
  resourceRow_ = std::make_unique<services::ResourceUpdateRowModel>(c, environment().context);
  // The helper's state feeds the title, subtitle and trailing text of a row, so each change needs
  // a full rebuild.
  connect(resourceRow_.get(), &services::ResourceUpdateRowModel::checkingChanged, this,
          &ApplicationSettingsModel::rebuild);
  diagnosticId_ = std::make_unique<ui::DiagnosticIdRowModel>(c.read(ui::installationIdSourceProvider),
                                                             c.read(ui::clipboardProvider), environment().context);
  // Connected before start(), or an id reported during that call would not reach the rows.
  connect(diagnosticId_.get(), &ui::DiagnosticIdRowModel::changed, this, &ApplicationSettingsModel::rebuild);
  diagnosticId_->start();
  // The app settings supply the switches and the log level; the remote config supplies the version
  // and resource rows.
  rebuildOn(state::appSettingProvider);
  rebuildOn(services::remoteConfigStateStoreProvider);
}

std::vector<ui::ListItem> ApplicationSettingsModel::buildRows() {
  const l10n::Messages m;
  state::ProviderContainer& c = container();
  const AppSettingProps app = c.read(state::appSettingProvider);
  const state::RemoteConfigState remote = c.read(services::remoteConfigStateStoreProvider);
  // Rows never outlive the container they write to.
  std::weak_ptr<const state::ContainerLifetime> lifetime = c.lifetime();
  // The same guard as whileAlive in the advanced settings: the step is skipped once the container
  // has gone.
  auto withContainer = [lifetime](auto step) {
    return [lifetime, step](auto&&... args) {
      const auto alive = lifetime.lock();
      if (alive && alive->container) step(*alive->container, args...);
    };
  };

  std::vector<ui::ListItem> rows;
  for (const SwitchRow& s : switchRows()) {
    ui::ListItem row;
    row.leadingIcon = ui::iconGlyph(s.icon);
    row.title = (m.*s.title)();
    row.subtitle = (m.*s.subtitle)();
    // Captures the member pointer by value and applies it to the settings passed in at the write,
    // so the other fields keep their stored values.
    std::function<void(bool)> write = withContainer([field = s.field](state::ProviderContainer& pc, bool value) {
      writeAppSetting(pc, [&](AppSettingProps a) { return a.with(field, value); });
    });
    row.delegate = ui::SwitchDelegate{app.*s.field, write};
    rows.push_back(std::move(row));
  }

  ui::ListItem level;
  level.leadingIcon = ui::iconGlyph(0xF466);
  level.title = m.coreLogLevel();
  level.subtitle = m.coreLogLevelDesc();
  level.trailing = levelName(app.coreLogLevel);
  const state::LogLevel shown = app.coreLogLevel;
  std::function<void(std::optional<state::LogLevel>)> choose = withContainer(
      [shown](state::ProviderContainer& pc, std::optional<state::LogLevel> chosen) {
        // Does nothing without a choice or when the chosen level is the one the row was built
        // with, which spares a pointless write.
        if (!chosen || *chosen == shown) return;
        writeAppSetting(pc, [&](AppSettingProps a) { return a.with(&AppSettingProps::coreLogLevel, *chosen); });
      });
  // The options come from the enumeration itself, so a new log level appears without a change
  // here.
  const auto all = enums::enumValues<state::LogLevel>();
  const std::vector<state::LogLevel> levels(all.begin(), all.end());
  level.delegate = ui::AnyOptionsDelegate::of(ui::OptionsDelegate<state::LogLevel>{
      m.coreLogLevel(), levels, levelName, shown, choose});
  rows.push_back(std::move(level));

  rows.push_back(diagnosticId_->row());

  ui::ListItem repair;
  repair.leadingIcon = ui::iconGlyph(0xF023);
  repair.title = QString::fromUtf8(kRepairTitle);
  repair.subtitle = QString::fromUtf8(kRepairSubtitle);
  // QCoro tasks start running at the call, so repairSecureStorage has finished its container reads
  // before this callback returns.
  repair.onTap = [lifetime, context = environment().context] {
    const auto alive = lifetime.lock();
    if (!alive || !alive->container) return;
    async::spawnGuarded(repairSecureStorage(*alive->container, context), "repair secure storage");
  };
  rows.push_back(std::move(repair));

  // Title, subtitle and badge are worked out together from the remote update info and the label of
  // the installed version.
  const services::AppVersionRowModel version = services::AppVersionRowModel::of(
      remote.updateInfo, shell::appVersionLabel(c.read(shell::platformInfoProvider).packageInfo.version));
  ui::ListItem versionRow;
  versionRow.leadingIcon = ui::iconGlyph(0xE8F4);
  versionRow.title = version.title;
  versionRow.subtitle = version.subtitle;
  versionRow.trailing = version.badgeText;
  versionRow.onTap = [lifetime, context = environment().context] {
    const auto alive = lifetime.lock();
    if (!alive || !alive->container) return;
    async::spawnGuarded(services::onAppVersionRowTap(*alive->container, context), "version row");
  };
  rows.push_back(std::move(versionRow));

  // When the condition fails the row is left out, not disabled; the model behind it exists either
  // way.
  if (showsResourceUpdateRow(remote.assetUpdateEnabled, remote.assetUpdateManifestUrl)) {
    ui::ListItem resource;
    resource.key = QStringLiteral("resourceUpdate");
    resource.leadingIcon = ui::iconGlyph(0xE2C4);
    resource.title = resourceRow_->title();
    resource.subtitle = resourceRow_->subtitle();
    // An ellipsis replaces the button label while a check is running.
    resource.trailing = resourceRow_->checking() ? QStringLiteral("…") : resourceRow_->buttonLabel();
    // The callback may outlive this model and its helper. The QPointer turns null when the helper
    // is deleted, and a late tap then does nothing.
    resource.onTap = [row = QPointer<services::ResourceUpdateRowModel>(resourceRow_.get())] {
      if (row) row->tap();
    };
    rows.push_back(std::move(resource));
  }
  return rows;
}

}  // namespace qirvo::screens
