// A single choice among options. Outside TV: radio rows and no buttons, the
// dialog closes by a choice (the option, also the one already selected) or
// by the barrier (none). On TV: a list with a "Cancel" that closes with none.
// The route carries the chosen index; the typed helpers map it back.
#pragma once

#include <QCoroTask>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "app/ui/dialogs/app_dialog.h"

namespace qirvo::ui {

class OptionsDialogModel : public AppDialogModel {
  Q_OBJECT
  Q_PROPERTY(QStringList texts READ texts CONSTANT)
  Q_PROPERTY(int selectedIndex READ selectedIndex CONSTANT)  // -1: none
  Q_PROPERTY(bool tv READ tv CONSTANT)

 public:
  OptionsDialogModel(QString title, QStringList texts, int selectedIndex, bool tv, QObject* parent = nullptr);

  QStringList texts() const { return texts_; }
  int selectedIndex() const { return selectedIndex_; }
  bool tv() const { return tv_; }
  // Closes with the option at index.
  Q_INVOKABLE void choose(int index);

 private:
  QStringList texts_;
  int selectedIndex_;
  bool tv_;
};

// The index a closed options dialog handed back, if any.
std::optional<int> chosenIndex(const std::optional<QVariant>& result, int count);

template <typename T>
struct OptionsDialog {
  QString title;
  std::vector<T> options;
  std::optional<T> value;
  std::function<QString(const T&)> textBuilder;
};

template <typename T>
std::shared_ptr<OptionsDialogModel> buildOptionsDialog(const OptionsDialog<T>& d, bool tv) {
  QStringList texts;
  int selected = -1;
  for (size_t i = 0; i < d.options.size(); ++i) {
    texts.push_back(d.textBuilder(d.options[i]));
    if (selected < 0 && d.value && *d.value == d.options[i]) selected = static_cast<int>(i);
  }
  return makeDialogModel<OptionsDialogModel>(d.title, texts, selected, tv);
}

DialogContent optionsDialogContent(OptionsDialogModel& model);

template <typename T>
QCoro::Task<std::optional<T>> showOptionsDialog(ViewContext& context, OptionsDialog<T> dialog, bool tv) {
  std::shared_ptr<OptionsDialogModel> model = buildOptionsDialog(dialog, tv);
  // Named, not a temporary of the co_await expression: g++ 12 destroys such
  // temporaries twice.
  DialogContent content = optionsDialogContent(*model);
  const std::optional<QVariant> result = co_await showAppDialog(context, std::move(content));
  const std::optional<int> index = chosenIndex(result, static_cast<int>(dialog.options.size()));
  if (!index) co_return std::nullopt;
  co_return dialog.options[static_cast<size_t>(*index)];
}

// What a list row with options holds; opening it always ends in onChanged,
// with none when the dialog was dismissed.
template <typename T>
struct OptionsDelegate {
  QString title;
  std::vector<T> options;
  std::function<QString(const T&)> textBuilder;
  std::optional<T> value;
  std::function<void(std::optional<T>)> onChanged;

  QCoro::Task<void> open(ViewContext& context, bool tv) const {
    OptionsDelegate self = *this;  // the row may be rebuilt while the dialog is open
    OptionsDialog<T> dialog{self.title, self.options, self.value, self.textBuilder};
    std::optional<T> chosen = co_await showOptionsDialog(context, std::move(dialog), tv);
    if (self.onChanged) self.onChanged(std::move(chosen));
  }
};

}  // namespace qirvo::ui
