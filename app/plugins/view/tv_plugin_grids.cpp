/*
 * Drives the TV marketplace and installed-plugin grids, from a card press to the action that
 * follows. openDialog starts showDialog, which takes a snapshot of the plugin, builds a
 * TvPluginDialogModel from it and waits for the dialog to close. The dialog performs nothing
 * itself: it closes with a command number, which tvDialogCommand turns back into a command for the
 * grid to run. The installed grid also keeps entries_ and its card rows in step from one provider
 * subscription, and looks up the dialog's plugin in entries_. After each wait for a dialog, the
 * grid checks that it still exists and is attached before acting.
 */
#include "app/plugins/view/tv_plugin_grids.h"

#include <algorithm>

#include "app/l10n/messages.h"
#include "app/plugins/actions/plugin_actions.h"
#include "app/plugins/plugin_providers.h"
#include "app/plugins/view/tv_plugin_config_page_model.h"
#include "app/shell/startup/platform_info.h"
#include "app/state/async/error_sink.h"
#include "app/state/async/spawn_guarded.h"

namespace qirvo::plugins {

namespace {

// A plain read, not a subscription: a later change of the version does not by itself refresh what
// was built from it.
std::string appVersionOf(state::ProviderContainer& c) {
  return c.read(shell::platformInfoProvider).packageInfo.version.toStdString();
}

// A role without its own case is treated as Cancel.
ui::DialogActionRole roleOf(state::DialogActionRole role) {
  switch (role) {
    case state::DialogActionRole::destructive:
      return ui::DialogActionRole::Destructive;
    case state::DialogActionRole::primary:
      return ui::DialogActionRole::Primary;
    case state::DialogActionRole::secondary:
      return ui::DialogActionRole::Secondary;
    default:
      return ui::DialogActionRole::Cancel;
  }
}

// The tags keep their order; only the shown text changes.
QVariantList tagLabels(const List<std::string>& tags) {
  QVariantList out;
  for (const std::string& tag : tags) out.push_back(pluginTagLabel(tag));
  return out;
}

// The same model goes in under two names: the shared dialog property and `plugin`. The map holds
// no ownership that this code relies on, so callers keep their shared_ptr until the dialog has
// closed.
ui::DialogContent dialogContent(TvPluginDialogModel& model) {
  QVariantMap p;
  p.insert(QString::fromLatin1(ui::kDialogModelProperty), ui::dialogModelValue(&model));
  p.insert(QStringLiteral("plugin"), ui::dialogModelValue(&model));
  return {ui::DialogKey::tvPlugin, p};
}

}  // namespace

// Turns the action list into dialog buttons in the same order. A disabled action still gets its
// button, but with an empty handler.
TvPluginDialogModel::TvPluginDialogModel(QString title, Face face, const std::vector<TvDialogAction>& actions,
                                         QObject* parent)
    : AppDialogModel(Fields{.title = std::move(title), .scrollable = true}, {}, parent),
      face_(std::move(face)),
      tvActions_(actions) {
  std::vector<ui::DialogAction> buttons;
  for (const TvDialogAction& a : tvActions_) {
    ui::DialogAction b{.label = a.label, .onPressed = {}, .role = roleOf(a.role), .autofocus = a.autofocus};
    // Every enabled action closes the dialog first; the caller runs it after.
    if (a.enabled) b.onPressed = [this, command = a.command] { close(static_cast<int>(command)); };
    buttons.push_back(std::move(b));
  }
  setActions(std::move(buttons));
}

// Checks the number before the cast. A dismissed dialog, a value that is no integer, a negative
// one or one above `configure` all give nullopt. The upper bound means that a command placed after
// `configure` in the enum would be dropped here until the bound is moved.
std::optional<TvDialogCommand> tvDialogCommand(const std::optional<QVariant>& result) {
  if (!result || !result->isValid()) return std::nullopt;
  bool ok = false;
  const int command = result->toInt(&ok);
  if (!ok || command < 0 || command > static_cast<int>(TvDialogCommand::configure)) return std::nullopt;
  return static_cast<TvDialogCommand>(command);
}

// --- the marketplace grid ----------------------------------------------------

TvMarketplaceGridModel::TvMarketplaceGridModel(QObject* parent) : MarketplaceModel(parent) {
  // Set in the constructor, before the model can be attached, so the first list is already built
  // with it.
  withoutRuleGroups_ = true;
}

// Incompatibility wins over the installed state: an installed but incompatible plugin shows "!".
QString TvMarketplaceGridModel::badgeText(bool installed, bool compatible) const {
  if (!compatible) return QStringLiteral("!");
  const l10n::Messages m;
  return installed ? m.pluginInstalled() : m.pluginInstall();
}

// The id is copied into the coroutine's own string, since the caller's QString may be gone by the
// time it is used.
void TvMarketplaceGridModel::openDialog(const QString& pluginId) {
  async::spawnGuarded([this, id = pluginId.toStdString()]() -> QCoro::Task<> { co_await showDialog(id); },
                      "TV plugin dialog");
}

// Does nothing when the model is detached, the id is unknown or there is no view to open over.
QCoro::Task<void> TvMarketplaceGridModel::showDialog(std::string pluginId) {
  if (!container_) co_return;
  // A copy held by the coroutine, so the reference `p` taken from it stays valid even if the
  // market list changes while the dialog is open.
  const std::optional<PluginMarketplaceItem> item = itemOf(pluginId);
  const ui::ViewContextPtr context = viewContext();
  if (!item || !context) co_return;
  // The version is read once, when the dialog opens.
  const Plugin& p = item->plugin;
  // No message means compatible, so `!message` below is the compatibility flag for the actions.
  const std::optional<QString> message = pluginCompatibilityMessage(p, appVersionOf(*container_));
  TvPluginDialogModel::Face face{.versionLine = pluginVersionLine(p),
                                 .description = QString::fromStdString(p.description),
                                 .compatibilityMessage = message.value_or(QString()),
                                 .tags = tagLabels(p.tags)};
  std::shared_ptr<TvPluginDialogModel> model = ui::makeDialogModel<TvPluginDialogModel>(
      QString::fromStdString(p.name), face, tvMarketplaceDialogActions(item->isInstalled, p.isRequired, !message));
  QPointer<TvMarketplaceGridModel> self(this);
  ui::DialogContent content = dialogContent(*model);
  const std::optional<QVariant> result = co_await ui::showAppDialog(*context, std::move(content));
  const std::optional<TvDialogCommand> command = tvDialogCommand(result);
  // The model may have been deleted or detached while the dialog was open. `self` has to be tested
  // first, because container_ is itself a member.
  if (!self || !container_ || !command) co_return;
  const std::shared_ptr<PluginActions> a = actions();
  // The action starts only now and is awaited, so showDialog ends after it. A command other than
  // install or uninstall is ignored.
  if (*command == TvDialogCommand::install) {
    QCoro::Task<bool> run = a->install(pluginId, silentApplyFollowUp(*container_));
    co_await run;
  } else if (*command == TvDialogCommand::uninstall) {
    QCoro::Task<bool> run = a->uninstall(pluginId, silentApplyFollowUp(*container_));
    co_await run;
  }
}

// --- the installed grid ------------------------------------------------------

TvInstalledPluginsModel::TvInstalledPluginsModel(QObject* parent)
    : PluginsActionsViewModel(parent), items_([](const TvInstalledCardRow& r) { return r.pluginId; }, this) {}

// The listener also runs at once with the current value, so a list that is already loaded fills
// the grid during attachment. Only data replaces the entries and rows; an error or a reload leaves
// them as they are.
void TvInstalledPluginsModel::attachedToActions(state::ProviderContainer& c) {
  using Value = state::AsyncValue<std::vector<PluginDetail>>;
  installedSub_ = c.listen(
      installedPluginsProvider,
      [this](const auto*, const Value& value) {
        Status next = Loading;
        QString error;
        if (value.kind() == Value::Kind::error) {
          next = Failed;
          error = QString::fromStdString(async::describeException(value.error()));
        } else if (value.kind() == Value::Kind::data) {
          next = Ready;
          std::vector<PluginDetail> entries;
          // Plugins with a rule-groups field are dropped here, so they have no card and showDialog
          // cannot find them either.
          for (const PluginDetail& d : *value.valueOrNull())
            if (!pluginHasRuleGroupsField(d.plugin)) entries.push_back(d);
          // A stable sort keeps the provider's order among entries that compare equal.
          std::stable_sort(entries.begin(), entries.end(),
                           [](const PluginDetail& a, const PluginDetail& b) { return a.compareTo(b) < 0; });
          // Replaced together with the rows below, so a card's id can be found again in
          // showDialog.
          entries_ = std::move(entries);
          const std::string version = appVersionOf(*container_);
          std::vector<TvInstalledCardRow> rows;
          for (const PluginDetail& d : entries_) {
            const InstalledEntryFlags f = installedEntryFlags(d, version, true);
            rows.push_back({.pluginId = QString::fromStdString(d.plugin.id),
                            .name = QString::fromStdString(d.plugin.name),
                            .description = QString::fromStdString(d.plugin.description),
                            .compatibilityMessage = pluginCompatibilityMessage(d.plugin, version).value_or(QString()),
                            .active = f.active,
                            .required = f.required,
                            .hasSettings = f.hasSettings});
          }
          // Read before the update, because empty() looks at items_ itself. Going from 3 rows to 5
          // sends no itemsChanged; going from 0 to 1 does.
          const bool wasEmpty = empty();
          items_.update(List<TvInstalledCardRow>(std::move(rows)));
          if (wasEmpty != empty()) emit itemsChanged();
        } else {
          // A reload keeps the current status, so a grid that is Ready does not fall back to
          // Loading.
          next = status_ == Loading ? Loading : status_;
        }
        // Status and text share one signal, which is sent only if either has changed. A new list
        // while already Ready therefore reaches the view through items_ alone.
        if (next == status_ && error == errorText_) return;
        status_ = next;
        errorText_ = error;
        emit statusChanged();
      },
      state::ListenOptions::immediately());
}

void TvInstalledPluginsModel::openDialog(const QString& pluginId) {
  async::spawnGuarded([this, id = pluginId.toStdString()]() -> QCoro::Task<> { co_await showDialog(id); },
                      "TV installed plugin dialog");
}

// Looks the plugin up by id at opening time; an id that has left the list opens nothing.
QCoro::Task<void> TvInstalledPluginsModel::showDialog(std::string pluginId) {
  if (!container_) co_return;
  const auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const PluginDetail& d) { return d.plugin.id == pluginId; });
  const ui::ViewContextPtr context = viewContext();
  if (it == entries_.end() || !context) co_return;
  // Must be a copy: a provider update during the dialog replaces entries_ and would leave `it`
  // dangling.
  const PluginDetail detail = *it;
  const InstalledEntryFlags flags = installedEntryFlags(detail, appVersionOf(*container_), true);
  TvPluginDialogModel::Face face{.versionLine = pluginVersionLine(detail.plugin),
                                 .description = QString::fromStdString(detail.plugin.description),
                                 .showStatus = true,
                                 .active = flags.active,
                                 .required = flags.required};
  std::shared_ptr<TvPluginDialogModel> model = ui::makeDialogModel<TvPluginDialogModel>(
      QString::fromStdString(detail.plugin.name), face, tvInstalledDialogActions(flags));
  QPointer<TvInstalledPluginsModel> self(this);
  ui::DialogContent content = dialogContent(*model);
  const std::optional<QVariant> result = co_await ui::showAppDialog(*context, std::move(content));
  const std::optional<TvDialogCommand> command = tvDialogCommand(result);
  if (!self || !container_ || !command) co_return;
  if (*command == TvDialogCommand::toggle) {
    const std::shared_ptr<PluginActions> a = actions();
    // The new state is the opposite of what the dialog showed, not of the state at closing. If it
    // opened on an active plugin, the toggle asks for disabled even if something else has disabled
    // it meanwhile.
    QCoro::Task<bool> run = a->setEnabled(pluginId, !flags.active, silentApplyFollowUp(*container_));
    co_await run;
  } else if (*command == TvDialogCommand::configure) {
    // The page starts from the entry as it was when the dialog opened. The call is not awaited, so
    // showDialog ends once the page has been pushed.
    openTvPluginConfigPage(navigator(), *container_, detail, installedViewSave(*container_, detail.plugin.id));
  }
}

}  // namespace qirvo::plugins
