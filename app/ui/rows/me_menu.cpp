/*
 * Builds a menu from the diagnostic id row and the rows of named sources. The sources sit in a
 * MeMenuRows object read from the container; its changed signal, like that of the diagnostic row,
 * makes the model rebuild the whole list. Setup runs from componentComplete() into attach(), which
 * must have filled both members before rebuild() uses them.
 */
#include "app/ui/rows/me_menu.h"

#include <algorithm>

#include "app/state/derived/view_providers.h"
#include "app/state/provider/provider_bridge.h"
#include "app/ui/navigation/nav_attached.h"

namespace qirvo::ui {

const state::Provider<std::shared_ptr<MeMenuRows>> meMenuRowsProvider{
    "meMenuRowsProvider", [](state::Ref&) { return std::make_shared<MeMenuRows>(); }, state::Lifetime::keepAlive};

void MeMenuRows::append(const QString& name, MeMenuRowSource source) {
  auto at = std::ranges::find(sources_, name, &std::pair<QString, MeMenuRowSource>::first);
  if (at != sources_.end())
    at->second = std::move(source);
  else
    sources_.emplace_back(name, std::move(source));
  emit changed();
}

std::vector<ListItem> MeMenuRows::rows(const RowEnvironment& env) const {
  std::vector<ListItem> out;
  // The sources run while the list is being walked, so a source must not call append(), which
  // could invalidate the iteration. Empty functions are skipped.
  for (const auto& [name, source] : sources_) {
    if (!source) continue;
    std::vector<ListItem> more = source(env);
    out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  return out;
}

MeMenuModel::MeMenuModel(QObject* parent) : ListItemModel(parent) {}
MeMenuModel::~MeMenuModel() = default;

void MeMenuModel::componentComplete() {
  state::ProviderScope* scope = state::ProviderScope::of(this);
  // Without a scope attach() never runs, so the menu stays empty and diagnosticId() stays null.
  if (!scope) return;
  state::ProviderContainer& c = scope->container();
  RowEnvironment env;
  env.context = viewContextOf(parent());
  env.navigator = nearestNavigator(parent());
  env.tv = c.read(state::isTVProvider);
  env.mobile = c.read(state::isMobileViewProvider);
  attach(c, std::move(env));
}

void MeMenuModel::attach(state::ProviderContainer& container, RowEnvironment env) {
  // This is the menu's own environment, handed to the sources; the base keeps a separate one,
  // which setRows() fills.
  env_ = std::move(env);
  extra_ = container.read(meMenuRowsProvider);
  diagnosticId_ = std::make_unique<DiagnosticIdRowModel>(container.read(installationIdSourceProvider),
                                                         container.read(clipboardProvider), env_.context);
  // Connected before start(), so a change signalled during it is not missed.
  connect(diagnosticId_.get(), &DiagnosticIdRowModel::changed, this, &MeMenuModel::rebuild);
  connect(extra_.get(), &MeMenuRows::changed, this, &MeMenuModel::rebuild);
  diagnosticId_->start();
  rebuild();
}

void MeMenuModel::rebuild() {
  std::vector<ListItem> rows{diagnosticId_->row()};
  std::vector<ListItem> more = extra_->rows(env_);
  rows.insert(rows.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  // No keys are generated here: keyless rows of one kind are paired by their order alone.
  setRows(std::move(rows), env_);
}

}  // namespace qirvo::ui
