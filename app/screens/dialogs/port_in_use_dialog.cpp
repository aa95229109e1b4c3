/*
 * Derives a dialog's contents from an error text: the network model turns the text into a message,
 * port, suggestions and note, held in content_, and the getters read from it. The constructor
 * builds the content and the single closing button from an empty text, so the dialog is complete
 * before errorText is assigned. setErrorText then swaps the content, and one signal refreshes the
 * bindings that listen to it.
 */
#include "app/screens/dialogs/port_in_use_dialog.h"

#include <QHash>
#include <QVariantMap>

namespace qirvo::screens {

QString iconText(int codePoint) {
  // The app's icon font draws these by name; its code points are another set's.
  static const QHash<int, QString> names = {
      {network::PortInUseDialogModel::kLeadingIcon, QStringLiteral("portable_wifi_off")},
      {network::PortInUseDialogModel::kCloseOtherToolsIcon, QStringLiteral("close")},
      {network::PortInUseDialogModel::kRestartAppIcon, QStringLiteral("replay")},
      {network::PortInUseDialogModel::kNoteIcon, QStringLiteral("info_outline")}};
  if (const auto found = names.constFind(codePoint); found != names.constEnd()) return *found;
  // A code point outside the table is drawn as itself; fromUcs4 makes a surrogate pair when it
  // lies above U+FFFF.
  const char32_t point = char32_t(codePoint);
  return QString::fromUcs4(&point, 1);
}

PortInUseDialogViewModel::PortInUseDialogViewModel(QObject* parent)
    : AppDialogModel(Fields{.title = network::PortInUseDialogModel::fromErrorText(QString()).title,
                            .scrollable = true,
                            .width = double(network::PortInUseDialogModel::kWidth),
                            .icon = iconText(network::PortInUseDialogModel::kLeadingIcon)},
                     {}, parent),
      content_(network::PortInUseDialogModel::fromErrorText(QString())) {
  setActions({ui::DialogAction{.label = content_.primaryActionText,
                               .onPressed = [this] { close(QVariant()); },
                               .role = ui::DialogActionRole::Primary,
                               .autofocus = true}});
}

void PortInUseDialogViewModel::setErrorText(const QString& text) {
  // The empty text equals the initial state, so assigning it changes nothing and emits nothing.
  if (errorText_ == text) return;
  errorText_ = text;
  content_ = network::PortInUseDialogModel::fromErrorText(text);
  emit contentChanged();
}

QVariantList PortInUseDialogViewModel::suggestions() const {
  QVariantList out;
  for (const network::SuggestionRow& row : content_.suggestions)
    out.push_back(QVariantMap{{QStringLiteral("icon"), iconText(row.icon)}, {QStringLiteral("text"), row.text}});
  return out;
}

QString PortInUseDialogViewModel::noteIcon() const { return iconText(content_.noteIcon); }

}  // namespace qirvo::screens
