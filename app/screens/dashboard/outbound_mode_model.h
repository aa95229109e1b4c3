// The outbound-mode switch of the home card: which of "Rule" and "Global" is
// selected, and the select action shared by the desktop and TV switches.
#pragma once

#include <QtQml/qqmlregistration.h>

#include "app/screens/dashboard/dashboard_view_model.h"
#include "app/state/enums/other_enums.h"

namespace qirvo::screens {

// Stores the mode (not awaited) and applies the configuration silently once,
// 600 ms after the last call under the shared applyConfig tag.
void selectOutboundMode(state::ProviderContainer& container, state::Mode mode);

class OutboundModeModel : public qirvo::screens::DashboardViewModel {
  Q_OBJECT
  Q_PROPERTY(bool ruleSelected READ ruleSelected NOTIFY modeChanged)
  Q_PROPERTY(bool globalSelected READ globalSelected NOTIFY modeChanged)
  // Between the segments, shown unless rule is selected.
  Q_PROPERTY(bool dividerVisible READ dividerVisible NOTIFY modeChanged)

 public:
  explicit OutboundModeModel(QObject* parent = nullptr) : DashboardViewModel(parent) {}
  bool ruleSelected() const { return mode_ == state::Mode::rule; }
  bool globalSelected() const { return mode_ == state::Mode::global; }
  bool dividerVisible() const { return mode_ != state::Mode::rule; }

  Q_INVOKABLE void selectRule();
  Q_INVOKABLE void selectGlobal();

 signals:
  void modeChanged();

 protected:
  void attached() override;

 private:
  state::Mode mode_ = state::Mode::rule;
};

}  // namespace qirvo::screens
