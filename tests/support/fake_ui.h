#pragma once
// Recording fakes of the UI seams, for tests of code that reaches the user
// without a window: a view context, the message overlay, the navigator handle
// and the dialog presenter. Dialogs stay open until the test answers them.
//
//   auto presenter = std::make_shared<test::RecordingDialogPresenter>();
//   ProviderContainer c({ui::dialogPresenterProvider.overrideWithValue(presenter), ...});
//   ... presenter->messages == {"Mode: boom"};  presenter->answerConfirm(true);
#include <QString>
#include <QVariant>
#include <QCoroTask>

#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/state/async/completer.h"
#include "app/ui/ports/dialog_presenter.h"
#include "app/ui/ports/navigator_handle.h"
#include "app/ui/ports/view_context.h"

namespace qirvo::test {

class RecordingMessageOverlay : public ui::AppMessageOverlay {
 public:
  struct Shown {
    QString text;
    ui::AppMessageOptions options;
  };
  std::vector<Shown> shown;
  std::vector<QString> dismissed;

  QString show(const QString& text, const ui::AppMessageOptions& options = {}) override {
    shown.push_back({text, options});
    return options.id.value_or(QStringLiteral("message-%1").arg(shown.size()));
  }
  void dismiss(const QString& id) override { dismissed.push_back(id); }

  std::vector<QString> texts() const {
    std::vector<QString> out;
    for (const Shown& s : shown) out.push_back(s.text);
    return out;
  }
};

// A dialog request that waits for the test's answer.
struct PendingDialog {
  ui::DialogContent content;
  ui::DialogRoute route;
  async::Completer<std::optional<QVariant>> answer;
};

class FakeViewContext : public ui::ViewContext {
 public:
  bool isMounted = true;
  RecordingMessageOverlay* overlay = nullptr;  // none: no overlay above this context
  state::ProviderContainer* container = nullptr;  // none: no container above this context
  std::deque<PendingDialog> dialogs;

  bool mounted() const override { return isMounted; }
  ui::AppMessageOverlay* messageOverlay() const override { return overlay; }
  state::ProviderContainer* providerContainer() const override { return container; }
  QCoro::Task<std::optional<QVariant>> pushDialog(ui::DialogContent content, ui::DialogRoute route) override {
    dialogs.push_back({std::move(content), route, {}});
    auto future = dialogs.back().answer.future();
    co_return co_await future;
  }
  // Closes the oldest open dialog with the result (none: dismissed).
  void answer(std::optional<QVariant> result) {
    if (dialogs.empty()) throw std::logic_error("no dialog is open");
    PendingDialog d = std::move(dialogs.front());
    dialogs.pop_front();
    d.answer.complete(std::move(result));
  }
};

class FakeNavigatorHandle : public ui::NavigatorHandle {
 public:
  ui::ViewContextPtr current;  // none: not attached
  bool poppable = false;
  int pops = 0;

  ui::ViewContextPtr context() const override { return current; }
  bool canPop() const override { return poppable; }
  void pop() override { ++pops; }
};

class RecordingDialogPresenter : public ui::DialogPresenter {
 public:
  struct Confirm {
    QString message;
    std::optional<QString> title;
    std::optional<QString> confirmLabel;
    async::Completer<std::optional<bool>> answer;
  };
  struct Dialog {
    ui::DialogBuilder builder;
    ui::DialogRoute route;
    ui::ViewContextPtr context;
    async::Completer<std::optional<QVariant>> answer;
  };

  bool available = true;
  std::vector<QString> messages;
  std::deque<Confirm> confirms;  // open confirmations, oldest first
  std::vector<Confirm> confirmed;  // every confirmation asked for, in order
  std::deque<Dialog> dialogs;
  // When set, presenting anything throws this text (a broken overlay).
  std::optional<std::string> failWith;

  bool isAvailable() const override { return available; }
  void showMessage(const QString& text) override {
    if (failWith) throw std::runtime_error(*failWith);
    if (!text.isEmpty()) messages.push_back(text);
  }
  QCoro::Task<std::optional<QVariant>> showDialog(ui::DialogBuilder builder, ui::DialogRoute route = {},
                                                  ui::ViewContextPtr context = nullptr) override {
    if (failWith) throw std::runtime_error(*failWith);
    dialogs.push_back({std::move(builder), route, std::move(context), {}});
    auto future = dialogs.back().answer.future();
    co_return co_await future;
  }
  QCoro::Task<std::optional<bool>> confirm(QString message, std::optional<QString> title = std::nullopt,
                                           std::optional<QString> confirmLabel = std::nullopt) override {
    if (failWith) throw std::runtime_error(*failWith);
    confirms.push_back({message, title, confirmLabel, {}});
    confirmed.push_back(confirms.back());
    auto future = confirms.back().answer.future();
    co_return co_await future;
  }

  // Closes the oldest open confirmation with the answer (none: dismissed).
  void answerConfirm(std::optional<bool> answer) {
    if (confirms.empty()) throw std::logic_error("no confirmation is open");
    Confirm c = std::move(confirms.front());
    confirms.pop_front();
    c.answer.complete(answer);
  }
  void answerDialog(std::optional<QVariant> result) {
    if (dialogs.empty()) throw std::logic_error("no dialog is open");
    Dialog d = std::move(dialogs.front());
    dialogs.pop_front();
    d.answer.complete(std::move(result));
  }
};

}  // namespace qirvo::test
