// Emoji runs for EmojiText: a text split into stretches of plain text and of
// emoji sequences (every RGI emoji of the Unicode emoji data: keycaps,
// pictographs with or without VS16, skin tones, ZWJ sequences, flag pairs and
// subdivision flags), matched longest first through a trie built once.
#pragma once

#include <QFont>
#include <QObject>
#include <QQuickImageProvider>
#include <QString>
#include <QVariantList>
#include <optional>
#include <vector>

class QQmlEngine;
class QJSEngine;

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

// Shaping text in the colour emoji font decodes the glyph's bitmap each time,
// so the one-line form draws each emoji as an image instead: rendered once per
// sequence and pixel size and shared by every view ("image://qirvoemoji/").
inline constexpr const char* kEmojiImageProviderId = "qirvoemoji";

// Id of the image of an emoji sequence drawn at a font's size.
QString emojiImageId(const QString& sequence, const QFont& font);

// The image of an emoji sequence at a pixel size, from a cache shared by
// every engine: drawn the first time, then the same image each time.
QImage emojiImage(const QString& sequence, int pixelSize);
// How many images the cache has drawn (its misses), for tests.
int emojiImagesDrawn();

class EmojiImageProvider : public QQuickImageProvider {
 public:
  EmojiImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

// One line of a text with emoji as the view places it: text runs in the text
// font and emoji runs as images, each at its x and (baseline-aligned) y. Cut
// with "…" when wider than width (width <= 0: no limit). Null when the text
// would need more than one line and maxLines allows more: that form stays
// rich text.
struct EmojiLine {
  struct Piece {
    QString text;    // a text run, or the emoji sequence
    QString source;  // the image's url; empty for text
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
  };
  std::vector<Piece> pieces;
  double width = 0;
  double naturalWidth = 0;  // uncut, whatever the width
  double height = 0;
};
std::optional<EmojiLine> layOutEmojiLine(const QString& text, const QFont& font, double width, int maxLines);

// The view's side: whether the text holds emoji, the one-line form of its
// runs, and the rich text of its runs (every text escaped, the emoji runs in
// the emoji font; nothing else styled).
class EmojiRuns : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  // Made by the engine: gives the engine the emoji image provider.
  static EmojiRuns* create(QQmlEngine* qml, QJSEngine* js);
  // {texts: [{text, x, y, width, height}], images: [the same and source],
  // width, naturalWidth, height}, or
  // undefined where the text keeps the rich-text form.
  Q_INVOKABLE static QVariant line(const QString& text, const QFont& font, double width, int maxLines);
  // The width of the widest line uncut, emoji at their images' width; it does
  // not depend on the view's width, so a parent may size to it.
  Q_INVOKABLE static double naturalWidth(const QString& text, const QFont& font);
  Q_INVOKABLE static bool hasEmoji(const QString& text);
  Q_INVOKABLE static QString richText(const QString& text);
  Q_INVOKABLE static QString elided(const QString& text, const QFont& font, double width, int maxLines) {
    return elideEmojiText(text, font, width, maxLines);
  }
};

}  // namespace qirvo::ui
