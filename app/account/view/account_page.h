#pragma once
// The account page's controller: what its actions do, without a window. The
// view gives it the page's context; "the page is still shown" is that
// context being mounted.
//
//   AccountPage page(container, pageContext);
//   co_await page.deleteAccount();
#include <QCoroTask>

#include <memory>

#include "app/ui/ports/view_context.h"

namespace qirvo::state {
class ProviderContainer;
}

namespace qirvo::account {

inline constexpr const char* kUserLogTag = "USER";

class AccountPage {
 public:
  AccountPage(state::ProviderContainer& container, ui::ViewContextPtr context);

  // The confirmation dialog, then the deletion request; a deleted account is
  // logged out. Sets no busy state.
  QCoro::Task<void> deleteAccount();

 private:
  void showMessageIfShown(const QString& text) const;

  state::ProviderContainer& container_;
  ui::ViewContextPtr context_;
};

}  // namespace qirvo::account
