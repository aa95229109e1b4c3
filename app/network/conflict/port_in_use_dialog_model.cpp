/*
 * Fills the port-in-use dialog from the core's error text: the port is cut out by pattern and then
 * placed in the localised message.
 */
#include "app/network/conflict/port_in_use_dialog_model.h"

#include <QRegularExpression>

#include "app/l10n/messages.h"

namespace qirvo::network {

QString portFromErrorText(const QString& text) {
  // An IPv6 listen address ("[::1]:7890") holds colons before its port.
  static const QRegularExpression bracketed(QStringLiteral("\\]:(\\d+)"));
  static const QRegularExpression plain(QStringLiteral(":(\\d+)"));
  for (const QRegularExpression* pattern : {&bracketed, &plain})
    if (const QRegularExpressionMatch m = pattern->match(text); m.hasMatch()) return m.captured(1);
  return QStringLiteral("unknown");
}

PortInUseDialogModel PortInUseDialogModel::fromErrorText(const QString& errorText) {
  const l10n::Messages messages;
  PortInUseDialogModel model;
  // Taken before the message, which includes it; without a match the message carries "unknown".
  model.port = portFromErrorText(errorText);
  model.title = messages.portInUseTitle();
  model.message = messages.portInUseMessage(model.port);
  model.actionsTitle = messages.portInUseActionsTitle();
  model.suggestions = {SuggestionRow{.icon = kCloseOtherToolsIcon, .text = messages.portInUseCloseOtherTools()},
                       SuggestionRow{.icon = kRestartAppIcon, .text = messages.portInUseRestartApp()}};
  model.note = messages.portInUseDnsImpact();
  model.primaryActionText = messages.portInUseIKnow();
  return model;
}

}  // namespace qirvo::network
