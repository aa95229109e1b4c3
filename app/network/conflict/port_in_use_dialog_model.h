#pragma once
// What the port-in-use dialog shows, for its view: the port taken from the
// core's error text, the localised texts and the icons.
#include <QString>

#include "app/state/records/collections.h"
#include "app/state/records/record.h"

namespace qirvo::network {

// The port a listen error names: the digits after "]:" of an IPv6 address,
// else after the first colon followed by digits; "unknown" when none.
QString portFromErrorText(const QString& text);

struct SuggestionRow {
  int icon = 0;  // Material icon code point
  QString text;
  QIRVO_RECORD(SuggestionRow, icon, text)
};

struct PortInUseDialogModel {
  static constexpr int kWidth = 420;
  static constexpr int kLeadingIcon = 0xF02A0;
  static constexpr int kCloseOtherToolsIcon = 0xE16A;
  static constexpr int kRestartAppIcon = 0xE514;
  static constexpr int kNoteIcon = 0xE33D;

  QString port;
  int width = kWidth;
  int leadingIcon = kLeadingIcon;
  QString title;
  QString message;
  QString actionsTitle;
  records::List<SuggestionRow> suggestions;
  int noteIcon = kNoteIcon;
  QString note;
  // The one action (primary); it closes the dialog.
  QString primaryActionText;

  // From the error text the alert carried; texts in the current locale.
  static PortInUseDialogModel fromErrorText(const QString& errorText);

  QIRVO_RECORD(PortInUseDialogModel, port, width, leadingIcon, title, message, actionsTitle, suggestions, noteIcon,
               note, primaryActionText)
};

}  // namespace qirvo::network
