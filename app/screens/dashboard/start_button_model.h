// The start button: its look (active, hovered, the play/pause glyph), its
// size, and the status block under it; a tap flips the look at once and asks
// the VPN controller for the new state 300 ms after the last tap.
#pragma once

#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

#include "app/screens/dashboard/dashboard_layout.h"
#include "app/screens/dashboard/dashboard_view_model.h"

namespace qirvo::screens {

// True while the VPN is not stopped, or while a dashboard mode switch that
// began with the VPN up runs.
extern const state::Provider<bool> startButtonActiveProvider;

class StartButtonModel : public qirvo::screens::DashboardViewModel {
  Q_OBJECT
  // The circle.
  Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)
  Q_PROPERTY(bool active READ active NOTIFY activeChanged)
  Q_PROPERTY(bool hovered READ hovered WRITE setHovered NOTIFY hoveredChanged)
  Q_PROPERTY(bool autofocus READ autofocus NOTIFY enabledChanged)
  Q_PROPERTY(bool tv READ tv NOTIFY enabledChanged)
  // 0 play, 1 pause, on the ease-in-out curve.
  Q_PROPERTY(double glyphProgress READ glyphProgress NOTIFY glyphChanged)
  Q_PROPERTY(double diameter READ diameter NOTIFY metricsChanged)
  Q_PROPERTY(double spaceAbove READ spaceAbove NOTIFY metricsChanged)
  Q_PROPERTY(double spaceBelow READ spaceBelow NOTIFY metricsChanged)
  // The status block.
  Q_PROPERTY(QString statusText READ statusText NOTIFY statusChanged)
  Q_PROPERTY(SecondLine secondLine READ secondLine NOTIFY statusChanged)
  Q_PROPERTY(QString runningTime READ runningTime NOTIFY statusChanged)

 public:
  enum SecondLine { Ring, RunningTime, TapToConnect };
  Q_ENUM(SecondLine)

  explicit StartButtonModel(QObject* parent = nullptr);
  ~StartButtonModel() override;

  bool enabled() const { return enabled_; }
  bool active() const { return active_; }
  bool hovered() const { return hovered_; }
  void setHovered(bool hovered);
  bool autofocus() const { return autofocus_; }
  bool tv() const { return tv_; }
  double glyphProgress() const;
  double glyphValue() const;  // the controller's own value, before the curve
  bool glyphAnimating() const;
  double diameter() const { return metrics_.diameter; }
  double spaceAbove() const { return metrics_.spaceAbove; }
  double spaceBelow() const { return metrics_.spaceBelow; }
  QString statusText() const { return statusLabelText(status_.label); }
  SecondLine secondLine() const { return static_cast<SecondLine>(status_.secondLine); }
  QString runningTime() const { return runningTime_ ? runningTimeText(*runningTime_) : QString(); }

  // A tap on the circle or the status block, or the focus wrapper's keys.
  Q_INVOKABLE void toggle();

  // The process-wide record that a TV start button took the first focus.
  static void resetTvAutofocusForTesting();

 signals:
  void enabledChanged();
  void activeChanged();
  void hoveredChanged();
  void glyphChanged();
  void metricsChanged();
  void statusChanged();

 protected:
  void attached() override;

 private:
  void syncGlyphAfterFrame();
  void updateStatus();

  bool enabled_ = false;
  bool active_ = false;
  bool hovered_ = false;
  bool autofocus_ = false;
  bool tv_ = false;
  std::unique_ptr<ui::AnimationController> glyph_;
  StartButtonMetrics metrics_;
  bool switching_ = false;
  std::optional<std::int64_t> runningTime_;
  state::VpnPhase phase_ = state::VpnPhase::stopped;
  StartButtonStatus status_;
};

}  // namespace qirvo::screens
