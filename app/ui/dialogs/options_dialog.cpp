/*
 * Runs a single-choice dialog whose result is the index of the chosen option. The model closes
 * with that index, and chosenIndex() checks it again on the way back before a caller uses it to
 * pick from its own list.
 */
#include "app/ui/dialogs/options_dialog.h"

#include "app/ui/dialogs/confirm_dialogs.h"

namespace qirvo::ui {

namespace {
AppDialogModel::Fields optionsFields(QString title, bool tv) {
  AppDialogModel::Fields f;
  f.title = std::move(title);
  f.scrollable = tv;
  f.contentPadding = tv ? Insets{0, 8, 0, 8} : Insets{8, 16, 8, 16};
  return f;
}
}  // namespace

OptionsDialogModel::OptionsDialogModel(QString title, QStringList texts, int selectedIndex, bool tv, QObject* parent)
    : AppDialogModel(optionsFields(std::move(title), tv), {}, parent),
      texts_(std::move(texts)),
      selectedIndex_(selectedIndex),
      tv_(tv) {
  // Off TV the button list stays empty. Cancel closes with an invalid value, which chosenIndex()
  // reads as none.
  if (tv) setActions({{.label = cancelLabel(), .onPressed = [this] { close(QVariant()); }, .role = DialogActionRole::Cancel}});
}

void OptionsDialogModel::choose(int index) {
  if (index < 0 || index >= texts_.size()) return;
  close(index);
}

std::optional<int> chosenIndex(const std::optional<QVariant>& result, int count) {
  if (!result || !result->isValid()) return std::nullopt;
  bool ok = false;
  const int index = result->toInt(&ok);
  // With a count of 3, 0 to 2 pass; 3, -1 or a value that is no number gives none.
  if (!ok || index < 0 || index >= count) return std::nullopt;
  return index;
}

DialogContent optionsDialogContent(OptionsDialogModel& model) {
  QVariantMap p;
  p.insert(QString::fromLatin1(kDialogModelProperty), dialogModelValue(&model));
  p.insert(QStringLiteral("options"), dialogModelValue(&model));
  return {DialogKey::options, p};
}

}  // namespace qirvo::ui
