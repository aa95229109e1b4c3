/*
 * Two listeners on the runtime state drive the traffic row. One turns the reveal condition into a
 * forward or reverse run of the animation controller, the other caches the newest sample for the
 * two labels. The controller's value signal is passed on as revealChanged, and reveal() applies
 * the curve only when it is read. Until attached() has made the controller, the row counts as
 * hidden.
 */
#include "app/screens/dashboard/home_cards_panel_model.h"

#include <chrono>

#include "app/state/models/runtime_app_state.h"
#include "app/state/stores/flag_notifiers.h"
#include "app/ui/animation/curves.h"
#include "app/ui/models/traffic_show.h"

namespace qirvo::screens {

using namespace std::chrono_literals;

namespace {
// The phase only has to differ from stopped, so the row may already show while the VPN is
// starting, provided a sample exists.
bool revealed(const state::AppState& s) { return s.vpnPhase != state::VpnPhase::stopped && !s.traffics->empty(); }
}  // namespace

HomeCardsPanelModel::HomeCardsPanelModel(QObject* parent) : DashboardViewModel(parent) {}
HomeCardsPanelModel::~HomeCardsPanelModel() = default;

void HomeCardsPanelModel::attached() {
  state::ProviderContainer& c = container();
  const bool shown = revealed(c.read(state::runtimeAppStateProvider));
  // Starting at the end that matches the current state lets a page built while the VPN is up show
  // the row without an animation.
  controller_ = std::make_unique<ui::AnimationController>(ticker(), 250ms, shown ? 1.0 : 0.0);
  connect(controller_.get(), &ui::AnimationController::valueChanged, this, &HomeCardsPanelModel::revealChanged);
  subscriptions_.push_back(c.listen(
      state::runtimeAppStateProvider.select(revealed),
      [this](const bool* previous, const bool& next) {
        if (!previous) return;  // the value at creation is already set
        // Set before the controller runs, because reveal() picks its curve by this flag on the
        // first value change.
        falling_ = !next;
        if (next)
          controller_->forward();
        else
          controller_->reverse();
      },
      state::ListenOptions::immediately()));
  subscriptions_.push_back(c.listen(
      state::runtimeAppStateProvider.select([](const state::AppState& s) -> std::optional<state::Traffic> {
        // Calling back() on an empty list is undefined, so an empty one becomes no sample and the
        // labels read "--".
        if (s.traffics->empty()) return std::nullopt;
        return s.traffics->back();
      }),
      [this](const auto*, const std::optional<state::Traffic>& next) {
        last_ = next;
        emit trafficChanged();
      },
      state::ListenOptions::immediately()));
}

double HomeCardsPanelModel::revealValue() const { return controller_ ? controller_->value() : 0; }
bool HomeCardsPanelModel::revealing() const { return controller_ && controller_->isAnimating(); }

double HomeCardsPanelModel::reveal() const {
  const double v = revealValue();
  // On the way down the value runs from 1 to 0, so the ease-in curve is passed backwards: the row
  // moves fast at first and settles slowly in both directions.
  return falling_ ? ui::curves::easeInCubic.transform(v) : ui::curves::easeOutCubic.transform(v);
}

QString HomeCardsPanelModel::upload() const {
  if (!last_) return QStringLiteral("--");
  return QString::fromStdString(ui::TrafficShow::fromBytes(last_->up.toDouble()).label());
}

QString HomeCardsPanelModel::download() const {
  if (!last_) return QStringLiteral("--");
  return QString::fromStdString(ui::TrafficShow::fromBytes(last_->down.toDouble()).label());
}

void HomeCardsPanelModel::open() {
  if (!isAttached()) return;
  // The scroll request is set first, so that it is already in place when the page changes.
  container().readNotifier(state::proxiesAutoScrollProvider)->set();
  container().readNotifier(state::runtimeAppStateProvider)->toPage(state::PageLabel::proxies);
}

}  // namespace qirvo::screens
