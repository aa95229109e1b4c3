/*
 * Turns a tap on a proxy into a stored choice and a delayed message to the core. The tap is
 * checked against the group's type, mapped to a proxy name or to an empty name that releases the
 * group, written to the selection store, and only then queued on the debouncer under the group's
 * name.
 */
#include "app/proxies/selection/proxy_card_selection.h"

#include "app/l10n/message_lookup.h"
#include "app/proxies/proxy_selection_service.h"
#include "app/shell/timers/keyed_timers.h"
#include "app/ui/ports/dialog_presenter.h"

namespace qirvo::proxies {

ProxyCard::ProxyCard(std::shared_ptr<ProxySelectionService> selection, std::shared_ptr<ui::DialogPresenter> dialogs,
                     shell::Debouncer& debouncer, SendChoice send)
    : selection_(std::move(selection)), dialogs_(std::move(dialogs)), debouncer_(debouncer), send_(std::move(send)) {}

bool ProxyCard::isSelectableGroupType(GroupType type) {
  return type == GroupType::Selector || type == GroupType::URLTest || type == GroupType::Fallback;
}

QCoro::Task<> ProxyCard::selectProxy(std::string groupName, GroupType groupType, Proxy proxy) {
  if (!isSelectableGroupType(groupType)) {
    dialogs_->showMessage(l10n::lookupMessage(QStringLiteral("The current proxy group cannot be selected."),
                                              QStringLiteral("notSelectedTip")));
    co_return;
  }
  std::string choice = proxy.name;
  if (isAutoSelectGroupType(groupType)) {
    // With "A" stored for an automatic group, tapping "A" again yields an empty choice, while
    // tapping "B" yields "B".
    const std::string* stored = selection_->selectedMap().find(groupName);
    if (stored && *stored == choice) choice.clear();  // back to the core's own pick
  }
  // The card may go while the store waits for its first read.
  auto selection = selection_;
  // Nothing after the await may use this, so the members are copied into the coroutine's frame;
  // the debouncer is kept by address only and has to outlast the wait.
  shell::Debouncer* debouncer = &debouncer_;
  SendChoice send = send_;
  auto store = selection->setSelected(groupName, choice);
  co_await std::move(store);
  // Queued after the store has finished, so the core does not hear of a choice that has not been
  // stored.
  debouncer->runKeyed(
      state::FunctionTag::changeProxy, groupName,
      [send = std::move(send), groupName, choice]() -> QCoro::Task<> { return send(groupName, choice); }, false,
      kChangeDelay);
}

}  // namespace qirvo::proxies
