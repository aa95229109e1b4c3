/*
 * Copies two slices of provider state, the mobile flag and the loading/version pair, into fields
 * that QML reads, and passes the title bar's drag and maximise actions to the window held by
 * titleBarWindowProvider. Completion of the QML object looks up the container and calls attach,
 * which subscribes; until then both window actions do nothing. The properties share one changed
 * signal because titleBarInset is computed from both slices.
 */
#include "app/ui/scaffold/shell_frame.h"

#include "app/state/derived/view_providers.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/provider/provider_bridge.h"
#include "app/ui/scaffold/common_scaffold_state.h"

namespace qirvo::ui {

// Holds a null pointer by default, which is why both window actions test the result before using
// it.
const state::Provider<std::shared_ptr<TitleBarWindow>> titleBarWindowProvider{
    "titleBarWindowProvider", [](state::Ref&) { return std::shared_ptr<TitleBarWindow>(); }, state::Lifetime::keepAlive};

bool toggleMaximize(TitleBarWindow& window) {
  if (window.isMaximized())
    window.unmaximize();
  else
    window.maximize();
  return window.isMaximized();
}

ShellFrame::ShellFrame(QObject* parent) : QObject(parent) {}

void ShellFrame::componentComplete() {
  if (state::ProviderScope* scope = state::ProviderScope::of(this)) attach(scope->container());
}

void ShellFrame::attach(state::ProviderContainer& container) {
  container_ = &container;
  // Subscriptions from an earlier attach go first, so attaching again does not pile up listeners.
  subscriptions_.clear();
  subscriptions_.push_back(container.listen(
      state::isMobileViewProvider,
      [this](const bool*, const bool& mobile) {
        mobile_ = mobile;
        emit changed();
      },
      state::ListenOptions::immediately()));
  subscriptions_.push_back(container.listen(
      state::runtimeAppStateProvider.select(
          [](const state::AppState& s) { return std::tuple(s.loading, s.version); }),
      [this](const auto*, const std::tuple<bool, std::int64_t>& next) {
        std::tie(loading_, version_) = next;
        emit changed();
      },
      state::ListenOptions::immediately()));
}

double ShellFrame::titleBarInset() const { return ui::titleBarInset(mobile_, version_); }

void ShellFrame::startWindowDrag() {
  if (!container_) return;
  if (auto window = container_->read(titleBarWindowProvider)) window->startDrag();
}

void ShellFrame::toggleWindowMaximized() {
  if (!container_) return;
  if (auto window = container_->read(titleBarWindowProvider)) toggleMaximize(*window);
}

}  // namespace qirvo::ui
