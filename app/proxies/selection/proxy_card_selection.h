// What a tap on a proxy card does to the group's choice: only groups that take
// a choice accept it, tapping the fixed choice of an automatic group releases
// it, the choice is stored at once and told to the core after a short quiet
// time. The quiet time is kept per group, so quick taps in two groups both
// reach the core.
#pragma once

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/proxies/models/proxy_models.h"

namespace qirvo::shell {
class Debouncer;
}
namespace qirvo::ui {
class DialogPresenter;
}

namespace qirvo::proxies {

class ProxySelectionService;

class ProxyCard {
 public:
  static constexpr std::chrono::milliseconds kChangeDelay{300};
  // Tells the core about a group's choice (ProxyChangeService.select).
  using SendChoice = std::function<QCoro::Task<>(std::string group, std::string proxy)>;

  ProxyCard(std::shared_ptr<ProxySelectionService> selection, std::shared_ptr<ui::DialogPresenter> dialogs,
            shell::Debouncer& debouncer, SendChoice send);

  static bool isSelectableGroupType(GroupType type);

  QCoro::Task<> selectProxy(std::string groupName, GroupType groupType, Proxy proxy);

 private:
  std::shared_ptr<ProxySelectionService> selection_;
  std::shared_ptr<ui::DialogPresenter> dialogs_;
  shell::Debouncer& debouncer_;
  SendChoice send_;
};

}  // namespace qirvo::proxies
