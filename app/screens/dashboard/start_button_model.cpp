/*
 * Feeds the start button's properties from container providers and turns taps into start or stop
 * requests. attached() takes the first values and subscribes; each subscription stores its value
 * and emits the matching change signal, and the switch, running time and phase meet in
 * updateStatus. toggle() changes the look first and sends the request through a debouncer, so
 * active_ can run ahead of the provider for a while.
 */
#include "app/screens/dashboard/start_button_model.h"

#include <chrono>

#include "app/screens/dashboard/dashboard_actions.h"
#include "app/screens/dashboard/proxy_mode_switching.h"
#include "app/shell/registry/registry_core.h"
#include "app/shell/timers/keyed_timers.h"
#include "app/state/derived/group_providers.h"
#include "app/state/derived/view_providers.h"
#include "app/state/stores/settings_providers.h"
#include "app/ui/animation/curves.h"

namespace qirvo::screens {

using namespace std::chrono_literals;

namespace {
// Shared by every model in the process, so a dashboard built again later does not claim the
// autofocus a second time.
bool tvAutofocusTaken = false;
}  // namespace

// A mode switch that began with the VPN up keeps the button active even if isStartProvider turns
// false on the way. A switch begun while stopped has wasRunning false and does not light the
// button.
const state::Provider<bool> startButtonActiveProvider{"startButtonActiveProvider", [](state::Ref& ref) {
  if (ref.watch(state::isStartProvider)) return true;
  return ref.watch(proxyModeSwitchingProvider.select(
      [](const std::optional<ProxyModeSwitchingState>& s) { return s && s->wasRunning; }));
}};

StartButtonModel::StartButtonModel(QObject* parent) : DashboardViewModel(parent) {}
StartButtonModel::~StartButtonModel() = default;

void StartButtonModel::resetTvAutofocusForTesting() { tvAutofocusTaken = false; }

void StartButtonModel::attached() {
  state::ProviderContainer& c = container();
  tv_ = c.read(state::isTVProvider);
  if (tv_ && !tvAutofocusTaken) {
    autofocus_ = true;
    tvAutofocusTaken = true;
  }
  // Read before the controller is made, so the glyph starts at its resting end (1.0 active, 0.0
  // not) instead of animating into place when the view appears.
  active_ = c.read(startButtonActiveProvider);
  glyph_ = std::make_unique<ui::AnimationController>(ticker(), 300ms, active_ ? 1.0 : 0.0);
  connect(glyph_.get(), &ui::AnimationController::valueChanged, this, &StartButtonModel::glyphChanged);

  subscriptions_.push_back(c.listen(
      startButtonActiveProvider,
      [this](const bool*, const bool& next) {
        // After a tap active_ already holds the new value, so the provider catching up with it
        // stops here and starts no second animation. A provider value that differs from the look
        // still wins.
        if (next == active_) return;
        active_ = next;
        emit activeChanged();
        syncGlyphAfterFrame();
      },
      state::ListenOptions::immediately()));
  subscriptions_.push_back(c.listen(
      state::startButtonSelectorStateProvider,
      [this](const state::StartButtonSelectorState*, const state::StartButtonSelectorState& s) {
        const bool next = s.isInit && s.hasProfile;
        if (next == enabled_) return;
        enabled_ = next;
        emit enabledChanged();
      },
      state::ListenOptions::immediately()));
  subscriptions_.push_back(c.listen(
      state::runtimeAppStateProvider.select([](const state::AppState& s) { return s.viewSize.height; }),
      [this](const double*, const double& height) {
        metrics_ = startButtonMetrics(height);
        emit metricsChanged();
      },
      state::ListenOptions::immediately()));
  subscriptions_.push_back(c.listen(
      proxyModeSwitchingProvider.select(
          [](const std::optional<ProxyModeSwitchingState>& s) { return s && s->wasRunning; }),
      [this](const bool*, const bool& switching) {
        switching_ = switching;
        updateStatus();
      },
      state::ListenOptions::immediately()));
  subscriptions_.push_back(c.listen(
      state::runningTimeProvider,
      [this](const std::optional<std::int64_t>*, const std::optional<std::int64_t>& time) {
        runningTime_ = time;
        updateStatus();
      },
      state::ListenOptions::immediately()));
  subscriptions_.push_back(c.listen(
      state::vpnPhaseProvider,
      [this](const state::VpnPhase*, const state::VpnPhase& phase) {
        phase_ = phase;
        updateStatus();
      },
      state::ListenOptions::immediately()));
}

// Recomputes the whole status from the last stored inputs, so the subscriptions can report in any
// order; each one stores its own value before calling this.
void StartButtonModel::updateStatus() {
  status_ = startButtonStatus(switching_, runningTime_, phase_);
  emit statusChanged();
}

// Before attached() has made the controller, the value is the resting end that matches active_.
double StartButtonModel::glyphValue() const { return glyph_ ? glyph_->value() : (active_ ? 1.0 : 0.0); }
double StartButtonModel::glyphProgress() const { return ui::curves::easeInOut.transform(glyphValue()); }
bool StartButtonModel::glyphAnimating() const { return glyph_ && glyph_->isAnimating(); }

void StartButtonModel::setHovered(bool hovered) {
  if (hovered == hovered_) return;
  hovered_ = hovered;
  emit hoveredChanged();
}

// The direction is chosen when the callback runs, not when it is queued. Two flips before the next
// frame therefore both follow the final active_ value.
void StartButtonModel::syncGlyphAfterFrame() {
  afterFrame([this] {
    if (!glyph_) return;
    if (active_)
      glyph_->forward();
    else
      glyph_->reverse();
  });
}

void StartButtonModel::toggle() {
  if (!isAttached() || !enabled_) return;
  state::ProviderContainer& c = container();
  // A tap is refused while a switch record exists, which includes the 420 ms it is kept after a
  // successful switch.
  if (c.read(proxyModeSwitchingProvider)) return;
  active_ = !active_;
  emit activeChanged();
  syncGlyphAfterFrame();
  auto actions = c.read(dashboardActionsProvider);
  // The callback owns copies of the actions, the view context and the target, and does not touch
  // this model when it runs later. Taps at 0 ms and 200 ms lead to one request at about 500 ms
  // with the second tap's target.
  c.read(core::debouncerProvider)
      ->run(
          state::FunctionTag::toggleCore,
          [actions, context = viewContext(), target = active_]() -> QCoro::Task<> {
            co_await actions->setRunning(context, target);
          },
          false, 300ms);
}

}  // namespace qirvo::screens
