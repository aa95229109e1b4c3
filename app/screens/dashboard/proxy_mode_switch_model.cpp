/*
 * The chip combines two listened values: the effective proxy mode and, while a switch runs, that
 * switch's state. A tap opens the menu as a popup route, and a coroutine waits for the route's
 * result and hands a valid choice to switchProxyMode. menu_ tracks the open route and is cleared
 * either by closeMenu() or by that coroutine, whichever comes first.
 */
#include "app/screens/dashboard/proxy_mode_switch_model.h"

#include "app/network/system_proxy/proxy_mode_provider.h"
#include "app/state/async/spawn_guarded.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/popups/placed_popup.h"

namespace qirvo::screens {

ProxyModeSwitchModel::ProxyModeSwitchModel(QObject* parent) : DashboardViewModel(parent) {}

// The route belongs to the navigator and could outlast the chip, so a menu that is still active is
// removed here.
ProxyModeSwitchModel::~ProxyModeSwitchModel() {
  if (menu_ && menu_->isActive()) menu_->navigator()->remove(menu_);
}

QUrl ProxyModeSwitchModel::menuUrl() { return QUrl(QStringLiteral("qrc:/Qirvo/Screens/ProxyModeMenu.qml")); }

void ProxyModeSwitchModel::attached() {
  state::ProviderContainer& c = container();
  subscriptions_.push_back(c.listen(
      core::proxyModeProvider,
      [this](const auto*, const state::AsyncValue<core::ProxyModeState>& value) {
        const std::optional<ProxyModeChipMode> next =
            value.hasValue() ? std::optional(effectiveChipMode(*value.valueOrNull())) : std::nullopt;
        if (next == effective_) return;
        effective_ = next;
        // Without an effective mode the chip is not drawn, so its menu must not stay open.
        if (!effective_) closeMenu();
        emit shownChanged();
      },
      state::ListenOptions::immediately()));
  subscriptions_.push_back(c.listen(
      proxyModeSwitchingProvider,
      [this](const auto*, const std::optional<ProxyModeSwitchingState>& next) {
        switching_ = next;
        emit shownChanged();
      },
      state::ListenOptions::immediately()));
}

ProxyModeChipMode ProxyModeSwitchModel::shownMode() const {
  // The target takes precedence while a switch runs, so changes of the effective mode in between
  // do not show on the chip.
  if (switching_) return toChipMode(switching_->targetMode);
  return effective_.value_or(ProxyModeChipMode::manual);
}

void ProxyModeSwitchModel::setOutline(const QColor& outline) {
  if (outline == outline_) return;
  outline_ = outline;
  emit outlineChanged();
  // dotColor may depend on the outline but notifies through shownChanged, so both signals are
  // needed.
  emit shownChanged();
}

void ProxyModeSwitchModel::setChip(QQuickItem* chip) {
  if (chip == chip_) return;
  chip_ = chip;
  emit chipChanged();
}

void ProxyModeSwitchModel::tap() {
  if (!available() || switching()) return;
  if (menu_)
    closeMenu();
  else
    openMenu();
}

void ProxyModeSwitchModel::openMenu() {
  // Nothing opens before the chip and the view under the routes have a box.
  QRectF chip;
  QSizeF view;
  if (!ui::anchorBoxInNavigatorView(chip_, chip, view)) return;
  const QRectF g = proxyModeMenuGeometry(chip, view.width());
  // Reading the optional relies on tap() having checked available(). The copy keeps the mode the
  // menu was opened with, even if the effective one changes before a choice is made.
  const ProxyModeChipMode from = *effective_;
  ui::PlacedPopupRoute* route = ui::openPlacedPopup(
      chip_, menuUrl(),
      {{QStringLiteral("currentMode"), enums::enumIndex(from)}, {QStringLiteral("menuWidth"), g.width()}},
      g.topLeft());
  if (!route) return;
  menu_ = route;
  emit menuOpenChanged();
  async::spawnGuarded(
      [self = QPointer<ProxyModeSwitchModel>(this), alive = aliveFlag(), route = QPointer<ui::Route>(route),
       result = route->result(), from]() mutable -> QCoro::Task<> {
        const ui::Route::Result chosen = co_await result;
        // Everything after the wait may run when the model is gone, so this test must come before
        // any use of self.
        if (!*alive || !self) co_return;
        // Another tap may have closed this menu and opened a new one meanwhile, whose pointer must
        // not be cleared.
        if (self->menu_ == route) {
          self->menu_ = nullptr;
          emit self->menuOpenChanged();
        }
        if (!chosen || !chosen->isValid()) co_return;
        const auto values = enums::enumValues<ProxyModeChipMode>();
        const int index = chosen->toInt();
        // The result is a plain integer from the menu, so it is checked before it indexes the
        // enumeration.
        if (index < 0 || index >= static_cast<int>(values.size())) co_return;
        self->choose(from, values[index]);
      },
      "ProxyModeSwitch.menu");
}

void ProxyModeSwitchModel::closeMenu() {
  // Clearing menu_ before the removal means that a result arriving during it no longer matches,
  // and the coroutine does not signal the closing a second time.
  QPointer<ui::Route> menu = std::exchange(menu_, nullptr);
  if (menu && menu->isActive()) menu->navigator()->remove(menu);
  if (menu) emit menuOpenChanged();
}

void ProxyModeSwitchModel::choose(ProxyModeChipMode from, ProxyModeChipMode to) {
  if (!isAttached()) return;
  async::spawnGuarded(switchProxyMode(container(), from, to), "ProxyModeSwitch.switchMode");
}

void ProxyModeLabels::setMode(int mode) {
  const auto values = enums::enumValues<ProxyModeChipMode>();
  // The range tests come first so that values[mode] stays in bounds; an index outside them leaves
  // the former mode in place.
  if (mode < 0 || mode >= static_cast<int>(values.size()) || values[mode] == mode_) return;
  mode_ = values[mode];
  emit changed();
}

void ProxyModeLabels::setOutline(const QColor& c) {
  if (c == outline_) return;
  outline_ = c;
  emit changed();
}

}  // namespace qirvo::screens
