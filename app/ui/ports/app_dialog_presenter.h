// The presenter of the app: shows messages and dialogs on the root navigator
// reached through its key. Whether dialogs are available is asked anew each
// time, so a presenter taken before the first frame shows what is asked of
// it once the navigator is attached.
#pragma once

#include <functional>
#include <memory>

#include "app/ui/ports/dialog_presenter.h"
#include "app/ui/ports/navigator_key.h"
#include "app/ui/ports/navigator_handle.h"

namespace qirvo::ui {

struct DialogAvailability;

class AppDialogPresenter final : public DialogPresenter {
 public:
  using Availability = std::function<bool()>;
  AppDialogPresenter(std::shared_ptr<NavigatorKey> key, Availability available);

  bool isAvailable() const override;
  void showMessage(const QString& text) override;
  QCoro::Task<std::optional<QVariant>> showDialog(DialogBuilder builder, DialogRoute route = {},
                                                  ViewContextPtr context = nullptr) override;
  QCoro::Task<std::optional<bool>> confirm(QString message, std::optional<QString> title = std::nullopt,
                                           std::optional<QString> confirmLabel = std::nullopt) override;

 private:
  std::shared_ptr<NavigatorKey> key_;
  Availability available_;
};

// The handle on the navigator that holds the key.
class RootNavigatorHandle final : public NavigatorHandle {
 public:
  explicit RootNavigatorHandle(std::shared_ptr<NavigatorKey> key) : key_(std::move(key)) {}
  ViewContextPtr context() const override { return key_->currentContext(); }
  bool canPop() const override;
  void pop() override;
  const std::shared_ptr<NavigatorKey>& key() const { return key_; }

 private:
  std::shared_ptr<NavigatorKey> key_;
};

}  // namespace qirvo::ui
