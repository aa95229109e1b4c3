// What the settings pages' row lists share: the container of the view's
// engine (or one a test gives), the rows' environment, and a rebuild of the
// rows whenever a watched value or the language changes. Rows are keyed by
// buildKeyedSettingsList, so a rebuild signals only the rows that differ.
#pragma once

#include <QQmlParserStatus>

#include <list>
#include <memory>
#include <vector>

#include "app/state/provider/provider.h"
#include "app/ui/rows/list_item.h"

namespace qirvo::screens {

class SettingsRowsModel : public qirvo::ui::ListItemModel, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)

 public:
  explicit SettingsRowsModel(QObject* parent = nullptr);
  ~SettingsRowsModel() override;

  void classBegin() override {}
  void componentComplete() override;
  // Models made outside QML (tests) attach themselves.
  void attach(state::ProviderContainer& container, ui::RowEnvironment env);

 protected:
  // Subscribes to what the rows show (with rebuildOn); called once on attach.
  virtual void watch() = 0;
  virtual std::vector<ui::ListItem> buildRows() = 0;

  template <class P>
  void rebuildOn(const P& p) {
    subscriptions_.push_back(container_->listen(p, [this](const auto*, const auto&) { scheduleRebuild(); }));
  }
  // Inside a listener the other providers may not show the change yet: the
  // rows are built once the notification is over, once for all that came.
  void scheduleRebuild();
  void rebuild();
  // The texts of another language are loaded (the rows are rebuilt as well).
  virtual void languageChanged() {}
  state::ProviderContainer& container() const { return *container_; }
  const ui::RowEnvironment& environment() const { return env_; }
  std::shared_ptr<bool> aliveFlag() const { return alive_; }

 private:
  state::ProviderContainer* container_ = nullptr;
  ui::RowEnvironment env_;
  // A list: a subscription must not move once made.
  std::list<state::ProviderSubscription> subscriptions_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool rebuildPending_ = false;
  int messagesListener_ = -1;
};

}  // namespace qirvo::screens
