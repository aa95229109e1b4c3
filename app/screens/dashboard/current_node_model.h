// The node card at the top of the home card, and its latency badge, which
// tests each node it shows once per test address.
#pragma once

#include <QColor>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <string>

#include "app/screens/dashboard/current_node.h"
#include "app/screens/dashboard/dashboard_view_model.h"
#include "app/state/provider/provider.h"

namespace qirvo::screens {

// The inputs the card and the badge share: the groups of the current mode,
// the stored choices and the outbound mode.
struct NodeInputs {
  records::List<proxies::Group> groups;
  // Maps a group's name to the proxy chosen in it.
  SelectedMap selected;
  state::Mode mode = state::Mode::rule;
  // Takes the fields by name, so a field added above has to be listed here too.
  QIRVO_RECORD(NodeInputs, groups, selected, mode)
};
extern const state::Provider<NodeInputs> nodeInputsProvider;

// The text is empty until attached() has run; after that the signal fires only when the displayed
// text differs, not on each change of the inputs.
class CurrentNodeModel : public qirvo::screens::DashboardViewModel {
  Q_OBJECT
  Q_PROPERTY(QString nodeText READ nodeText NOTIFY nodeTextChanged)
 public:
  explicit CurrentNodeModel(QObject* parent = nullptr) : DashboardViewModel(parent) {}
  QString nodeText() const { return nodeText_; }
 signals:
  void nodeTextChanged();

 protected:
  void attached() override;

 private:
  QString nodeText_;
};

// The displayed properties are computed from target_, look_ and secondary_ and share lookChanged,
// so code that changes one of these must emit it. Only target_ decides whether the badge is shown.
class DelayBadgeModel : public qirvo::screens::DashboardViewModel {
  Q_OBJECT
  Q_PROPERTY(bool shown READ shown NOTIFY lookChanged)
  Q_PROPERTY(bool ring READ ring NOTIFY lookChanged)
  Q_PROPERTY(QString text READ text NOTIFY lookChanged)
  Q_PROPERTY(bool semibold READ semibold NOTIFY lookChanged)
  Q_PROPERTY(QColor secondary READ secondary WRITE setSecondary NOTIFY secondaryChanged)
  Q_PROPERTY(QColor color READ color NOTIFY lookChanged)

 public:
  explicit DelayBadgeModel(QObject* parent = nullptr) : DashboardViewModel(parent) {}

  bool shown() const { return target_.has_value(); }
  bool ring() const { return look_.ring; }
  QString text() const { return look_.text; }
  bool semibold() const { return look_.semibold; }
  QColor secondary() const { return secondary_; }
  void setSecondary(const QColor& c);
  QColor color() const { return delayToneColor(look_.tone, secondary_); }

  const std::optional<std::string>& lastTestId() const { return lastTestId_; }
  const std::optional<std::string>& testingId() const { return testingId_; }

 signals:
  void lookChanged();
  void secondaryChanged();

 protected:
  void attached() override;

 private:
  void targetChanged();
  void rebuild();
  void startTest(std::string id, std::string url, std::string name);

  // False while attached() collects its first inputs, which holds back targetChanged() until both
  // are present.
  bool listening_ = false;
  NodeInputs inputs_;
  std::string testUrl_;
  std::optional<std::string> target_;  // none: hidden
  // None or 0 means no result yet, a positive value is milliseconds, a negative one a failed test.
  std::optional<std::int64_t> stored_;
  // Follows one address and proxy name; replaced whenever the target is worked out again.
  state::ProviderSubscription delaySub_;
  // Id of the latest scheduled test. It is kept after the test ends, which stops a rebuild from
  // testing the same target again.
  std::optional<std::string> lastTestId_;
  // Id of the test that is scheduled or running; cleared when that test ends, whether it succeeded
  // or failed.
  std::optional<std::string> testingId_;
  DelayBadgeLook look_;
  // An invalid colour until the view sets it.
  QColor secondary_;
};

}  // namespace qirvo::screens
