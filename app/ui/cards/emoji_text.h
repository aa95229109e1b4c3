// Emoji runs for EmojiText: a text split into stretches of plain text and of
// emoji sequences (every RGI emoji of the Unicode emoji data: keycaps,
// pictographs with or without VS16, skin tones, ZWJ sequences, flag pairs and
// subdivision flags), matched longest first through a trie built once.
#pragma once

#include <QFont>
#include <QObject>
#include <QString>
#include <vector>

namespace qirvo::ui {

struct EmojiRun {
  QString text;
  bool emoji = false;
  bool operator==(const EmojiRun&) const = default;
};

// The runs in order, one per emoji sequence and one per stretch between
// them; no empty run.
std::vector<EmojiRun> segmentEmoji(const QString& text);

inline constexpr const char* kEmojiFontFamily = "Twemoji";

// Rich text draws no ellipsis, so the text is cut before its runs are built:
// unchanged when it fits in maxLines lines of width (wrapped at words when
// more than one line is allowed), else cut at the last character boundary
// outside an emoji sequence after which it still fits with "…". Measured
// with the emoji runs in the emoji font. maxLines < 1 or width <= 0: no limit.
QString elideEmojiText(const QString& text, const QFont& font, double width, int maxLines);

// The view's side: whether the text holds emoji, and the rich text of its runs
// (every text escaped, the emoji runs in the emoji font; nothing else styled).
class EmojiRuns : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  Q_INVOKABLE static bool hasEmoji(const QString& text);
  Q_INVOKABLE static QString richText(const QString& text);
  Q_INVOKABLE static QString elided(const QString& text, const QFont& font, double width, int maxLines) {
    return elideEmojiText(text, font, width, maxLines);
  }
};

}  // namespace qirvo::ui
