/*
 * Splits text into emoji and plain runs and lays it out with the emoji in their own font.
 * segmentEmoji finds the runs with a trie, and the rest builds on it: layOutEmojiLine places text
 * pieces and emoji pictures on one line, elideEmojiText shortens wrapped text, and richText marks
 * emoji with font spans. A picture travels by id: layOutEmojiLine writes it and EmojiImageProvider
 * parses it back, so both must agree on its form. Measurements and pictures stay in process-wide
 * caches behind one lock.
 */
#include "app/ui/cards/emoji_text.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QHash>
#include <QMutex>
#include <QPainter>
#include <QQmlEngine>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QVariantMap>
#include <cmath>
#include <unicode/uniset.h>
#include <unicode/usetiter.h>

#include <algorithm>
#include <utility>

namespace qirvo::ui {

namespace {

// A trie over UTF-16 code units of every RGI emoji sequence.
class EmojiTrie {
 public:
  EmojiTrie() {
    // Node 0 is the root. If ICU cannot build the set, the root stays alone, nothing matches, and
    // all text counts as plain.
    nodes_.emplace_back();
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeSet set(icu::UnicodeString(u"[:RGI_Emoji:]"), status);
    if (U_FAILURE(status)) return;
    icu::UnicodeSetIterator it(set);
    while (it.next()) {
      const icu::UnicodeString s = it.isString() ? it.getString() : icu::UnicodeString(it.getCodepoint());
      insert(s);
    }
    // child uses a binary search, so the children must be sorted before the first match. Links are
    // node indices, which sorting within a node leaves valid.
    for (Node& n : nodes_) std::sort(n.next.begin(), n.next.end());
  }

  // The length of the longest emoji sequence at from (0: none).
  qsizetype match(const QString& text, qsizetype from) const {
    qsizetype best = 0;
    int node = 0;
    for (qsizetype i = from; i < text.size(); ++i) {
      node = child(node, text.at(i).unicode());
      if (node < 0) break;
      // Keeps going past a complete sequence to find a longer one. A thumbs-up with a skin tone is
      // complete at 2 units and again at 4, so the result is 4.
      if (nodes_[static_cast<size_t>(node)].terminal) best = i - from + 1;
    }
    return best;
  }

 private:
  struct Node {
    std::vector<std::pair<char16_t, int>> next;
    bool terminal = false;
  };
  void insert(const icu::UnicodeString& s) {
    int node = 0;
    for (int32_t i = 0; i < s.length(); ++i) {
      const char16_t unit = s.charAt(i);
      auto& next = nodes_[static_cast<size_t>(node)].next;
      auto found = std::find_if(next.begin(), next.end(), [unit](const auto& p) { return p.first == unit; });
      if (found != next.end()) {
        node = found->second;
      } else {
        const int created = static_cast<int>(nodes_.size());
        // The link is added before the node: emplace_back on nodes_ may move the nodes and leave
        // the reference next dangling.
        next.emplace_back(unit, created);
        nodes_.emplace_back();
        node = created;
      }
    }
    nodes_[static_cast<size_t>(node)].terminal = true;
  }
  int child(int node, char16_t unit) const {
    const auto& next = nodes_[static_cast<size_t>(node)].next;
    // The 0 is a filler, as the comparison looks at the code unit alone.
    auto it = std::lower_bound(next.begin(), next.end(), std::make_pair(unit, 0),
                               [](const auto& a, const auto& b) { return a.first < b.first; });
    return it != next.end() && it->first == unit ? it->second : -1;
  }
  std::vector<Node> nodes_;
};

const EmojiTrie& trie() {
  // Built on first use; the language makes other threads wait until it is complete.
  static const EmojiTrie built;
  return built;
}

// The formats that put every emoji run of text in the emoji font.
QList<QTextLayout::FormatRange> emojiFormats(const QString& text) {
  QList<QTextLayout::FormatRange> formats;
  int at = 0;
  for (const EmojiRun& run : segmentEmoji(text)) {
    if (run.emoji) {
      QTextLayout::FormatRange range;
      range.start = at;
      range.length = static_cast<int>(run.text.size());
      range.format.setFontFamilies({QString::fromLatin1(kEmojiFontFamily)});
      formats.push_back(range);
    }
    at += static_cast<int>(run.text.size());
  }
  return formats;
}

// A line width no text reaches: unwrapped lines end only at line breaks.
constexpr double kUnbounded = 1e6;

struct Laid {
  std::vector<std::pair<int, double>> lines;  // start and natural width of each line
};

Laid layOut(QString text, const QFont& font, double width, bool wrap) {
  // One unit replaces one unit, so the line starts found here are also positions in the original
  // text, which elideEmojiText relies on.
  text.replace(QLatin1Char('\n'), QChar::LineSeparator);  // a line break, as the view draws it
  QTextLayout layout(text, font);
  layout.setFormats(emojiFormats(text));
  QTextOption option;
  option.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
  layout.setTextOption(option);
  Laid laid;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(wrap ? width : kUnbounded);
    laid.lines.emplace_back(line.textStart(), line.naturalTextWidth());
  }
  layout.endLayout();
  return laid;
}

double singleLineWidth(const QString& text, const QFont& font) {
  const Laid laid = layOut(text, font, 0, false);
  return laid.lines.empty() ? 0 : laid.lines.front().second;
}

QFont emojiFont(int pixelSize) {
  QFont f;
  f.setFamilies({QString::fromLatin1(kEmojiFontFamily)});
  f.setPixelSize(pixelSize);
  return f;
}

// A font sized in points reports a pixelSize of -1; QFontInfo then gives the size in use.
int pixelSizeOf(const QFont& font) { return font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize(); }

// An emoji sequence's advance and line in the emoji font; measured once per
// sequence and size, as measuring decodes the glyph.
struct EmojiMetrics {
  double advance = 0;
  double ascent = 0;
  double descent = 0;
};

// Guards both caches and the counter. It is held for look-ups and inserts but not while measuring
// or drawing: emojiImage calls emojiMetrics, which takes the same non-recursive lock.
QMutex emojiCacheLock;
QHash<QString, EmojiMetrics> emojiMetricsCache;
QHash<QString, QImage> emojiImageCache;
int emojiImagesDrawnCount = 0;

QString cacheKey(const QString& sequence, int pixelSize) {
  return sequence + QLatin1Char('@') + QString::number(pixelSize);
}

EmojiMetrics emojiMetrics(const QString& sequence, int pixelSize) {
  const QString key = cacheKey(sequence, pixelSize);
  {
    QMutexLocker lock(&emojiCacheLock);
    auto found = emojiMetricsCache.constFind(key);
    if (found != emojiMetricsCache.constEnd()) return *found;
  }
  QTextLayout layout(sequence, emojiFont(pixelSize));
  layout.beginLayout();
  QTextLine line = layout.createLine();
  EmojiMetrics m;
  if (line.isValid()) {
    line.setLineWidth(kUnbounded);
    m = {line.naturalTextWidth(), line.ascent(), line.descent()};
  }
  layout.endLayout();
  // Two threads may have measured the same sequence meanwhile; the second insert just stores an
  // equal value.
  QMutexLocker lock(&emojiCacheLock);
  emojiMetricsCache.insert(key, m);
  return m;
}

// Drawn at twice the size, so it stays sharp on a high-density screen.
constexpr int kImageScale = 2;

}  // namespace

QString emojiImageId(const QString& sequence, const QFont& font) {
  QString hex;
  // Code points in hex joined by dashes, then the size: U+1F44D U+1F3FD at 16 pixels gives
  // 1f44d-1f3fd@16.
  for (const char32_t c : sequence.toUcs4()) {
    if (!hex.isEmpty()) hex += QLatin1Char('-');
    hex += QString::number(c, 16);
  }
  return hex + QLatin1Char('@') + QString::number(pixelSizeOf(font));
}

QImage emojiImage(const QString& sequence, int pixelSize) {
  const QString key = cacheKey(sequence, pixelSize);
  {
    QMutexLocker lock(&emojiCacheLock);
    auto found = emojiImageCache.constFind(key);
    if (found != emojiImageCache.constEnd()) return *found;
  }
  const EmojiMetrics m = emojiMetrics(sequence, pixelSize);
  // Rounded up so that no edge is lost: an advance of 20.3 becomes 40.6 and then 41 pixels. The
  // minimum of 1 keeps the image from being null, which a painter cannot draw on.
  const QSize size(std::max(1, static_cast<int>(std::ceil(m.advance * kImageScale))),
                   std::max(1, static_cast<int>(std::ceil((m.ascent + m.descent) * kImageScale))));
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    // The inner block ends the painter before the image is shared with the cache.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.scale(kImageScale, kImageScale);
    painter.setFont(emojiFont(pixelSize));
    // The painter is scaled, so font size and baseline stay in unscaled units.
    painter.drawText(QPointF(0, m.ascent), sequence);
  }
  QMutexLocker lock(&emojiCacheLock);
  auto found = emojiImageCache.constFind(key);
  if (found != emojiImageCache.constEnd()) return *found;  // drawn meanwhile on another thread
  ++emojiImagesDrawnCount;
  emojiImageCache.insert(key, image);
  return image;
}

int emojiImagesDrawn() {
  QMutexLocker lock(&emojiCacheLock);
  return emojiImagesDrawnCount;
}

QImage EmojiImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
  Q_UNUSED(requestedSize);
  const qsizetype at = id.lastIndexOf(QLatin1Char('@'));
  bool sizeOk = false;
  const int pixelSize = at > 0 ? id.mid(at + 1).toInt(&sizeOk) : 0;
  QString sequence;
  // The upper bound limits how large a picture an id can ask for.
  bool ok = sizeOk && pixelSize > 0 && pixelSize <= 512;
  // With no @, or nothing before it, the split yields one empty part, which fails to parse and
  // rejects the id.
  for (const QString& part : QStringView(id).left(std::max<qsizetype>(at, 0)).toString().split(QLatin1Char('-'))) {
    bool partOk = false;
    const uint c = part.toUInt(&partOk, 16);
    if (!partOk || c > 0x10FFFF) {
      ok = false;
      break;
    }
    const char32_t unit = c;
    sequence += QString::fromUcs4(&unit, 1);
  }
  // An id that fails to parse, or whose text holds no emoji sequence, gets a null image and no
  // cache entry.
  if (!ok || !EmojiRuns::hasEmoji(sequence)) {
    if (size) *size = QSize();
    return {};
  }
  QImage image = emojiImage(sequence, pixelSize);
  if (size) *size = image.size();
  return image;
}

std::optional<EmojiLine> layOutEmojiLine(const QString& text, const QFont& font, double width, int maxLines) {
  const qsizetype lineBreak = text.indexOf(QLatin1Char('\n'));
  // An empty result tells the caller that the text needs several lines and may have them, so this
  // one-line layout does not apply. With maxLines at 1 the text is cut instead.
  if (lineBreak >= 0 && maxLines != 1) return std::nullopt;
  const QString firstLine = lineBreak >= 0 ? text.left(lineBreak) : text;
  const QFontMetricsF metrics(font);
  const int pixelSize = pixelSizeOf(font);

  struct Run {
    QString text;
    bool emoji = false;
    double width = 0;
    EmojiMetrics m;
  };
  std::vector<Run> runs;
  double natural = 0;
  // The line starts at the font's own height and grows to the tallest emoji, and each piece is
  // offset to share one baseline. With a font ascent of 12 and an emoji ascent of 15, text sits at
  // y = 3 and the emoji at 0.
  double ascent = metrics.ascent();
  double descent = metrics.descent();
  for (const EmojiRun& r : segmentEmoji(firstLine)) {
    Run run{r.text, r.emoji, 0, {}};
    if (r.emoji) {
      run.m = emojiMetrics(r.text, pixelSize);
      run.width = run.m.advance;
      ascent = std::max(ascent, run.m.ascent);
      descent = std::max(descent, run.m.descent);
    } else {
      run.width = metrics.horizontalAdvance(r.text);
    }
    natural += run.width;
    runs.push_back(std::move(run));
  }
  // Text before a line break is cut even when it fits, so the ellipsis shows that more follows. A
  // width of 0 or less sets no limit.
  const bool cut = lineBreak >= 0 || (width > 0 && natural > width);
  if (cut && lineBreak < 0 && maxLines != 1) return std::nullopt;

  EmojiLine line;
  line.height = ascent + descent;
  line.naturalWidth = natural;
  const QString ellipsis(QChar(0x2026));
  const double ellipsisWidth = metrics.horizontalAdvance(ellipsis);
  // Space for the ellipsis is set aside first: a width of 100 and an ellipsis of 10 leave 90 for
  // the pieces.
  const double room = width > 0 ? width - ellipsisWidth : kUnbounded;
  auto addText = [&](const QString& t, double w) {
    line.pieces.push_back({t, {}, line.width, ascent - metrics.ascent(), w, metrics.ascent() + metrics.descent()});
    line.width += w;
  };
  bool ended = false;
  for (const Run& run : runs) {
    if (run.emoji) {
      // An emoji is kept whole or dropped; the ellipsis then comes from the step after the loop.
      if (cut && line.width + run.width > room) break;
      line.pieces.push_back({run.text, QStringLiteral("image://%1/%2").arg(QLatin1String(kEmojiImageProviderId), emojiImageId(run.text, font)),
                             line.width, ascent - run.m.ascent, run.width, run.m.ascent + run.m.descent});
      line.width += run.width;
      continue;
    }
    if (!cut || line.width + run.width <= room) {
      addText(run.text, run.width);
      continue;
    }
    // The longest start of this run that fits before the ellipsis.
    std::vector<qsizetype> bounds;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, run.text);
    // Cutting at grapheme ends keeps a letter together with its combining marks. toNextBoundary
    // returns -1 after the last one, which ends the loop.
    for (qsizetype p = graphemes.toNextBoundary(); p > 0; p = graphemes.toNextBoundary()) bounds.push_back(p);
    QString best;
    size_t lo = 0;
    size_t hi = bounds.size();
    // Binary search for the longest start that fits. If not even the first grapheme does, best
    // stays empty and the ellipsis stands alone.
    while (lo < hi) {
      const size_t mid = (lo + hi) / 2;
      const QString part = run.text.left(bounds[mid]);
      if (line.width + metrics.horizontalAdvance(part) <= room) {
        best = part;
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    while (!best.isEmpty() && best.back().isSpace()) best.chop(1);
    addText(best + ellipsis, metrics.horizontalAdvance(best + ellipsis));
    // This run already carries the ellipsis, so the step after the loop must not add another.
    ended = true;
    break;
  }
  if (cut && !ended) addText(ellipsis, ellipsisWidth);
  return line;
}

EmojiRuns* EmojiRuns::create(QQmlEngine* qml, QJSEngine*) {
  // The engine takes ownership of the provider, so one is made only if the engine has none under
  // this id.
  if (qml && !qml->imageProvider(QString::fromLatin1(kEmojiImageProviderId)))
    qml->addImageProvider(QString::fromLatin1(kEmojiImageProviderId), new EmojiImageProvider);
  return new EmojiRuns;
}

double EmojiRuns::naturalWidth(const QString& text, const QFont& font) {
  double widest = 0;
  for (const QString& part : text.split(QLatin1Char('\n'))) {
    // A width of 0 means no limit, so each part is measured uncut.
    const std::optional<EmojiLine> laid = layOutEmojiLine(part, font, 0, 1);
    if (laid) widest = std::max(widest, laid->naturalWidth);
  }
  return widest;
}

QVariant EmojiRuns::line(const QString& text, const QFont& font, double width, int maxLines) {
  const std::optional<EmojiLine> laid = layOutEmojiLine(text, font, width, maxLines);
  // An invalid QVariant reaches QML as undefined, which the view must check before reading the
  // fields.
  if (!laid) return {};
  QVariantList texts;
  QVariantList images;
  for (const EmojiLine::Piece& p : laid->pieces) {
    QVariantMap piece{{QStringLiteral("text"), p.text}, {QStringLiteral("x"), p.x}, {QStringLiteral("y"), p.y},
                      {QStringLiteral("width"), p.width}, {QStringLiteral("height"), p.height}};
    // Only emoji pieces have a source, so this sorts the pieces into two lists. Both kinds keep
    // their x and y, so the lists can be drawn independently.
    if (p.source.isEmpty()) {
      texts.push_back(piece);
    } else {
      piece.insert(QStringLiteral("source"), p.source);
      images.push_back(piece);
    }
  }
  return QVariantMap{{QStringLiteral("texts"), texts}, {QStringLiteral("images"), images},
                     {QStringLiteral("width"), laid->width}, {QStringLiteral("naturalWidth"), laid->naturalWidth},
                     {QStringLiteral("height"), laid->height}};
}

QString elideEmojiText(const QString& text, const QFont& font, double width, int maxLines) {
  if (maxLines < 1 || width <= 0 || text.isEmpty()) return text;
  const bool wrap = maxLines > 1;
  const Laid laid = layOut(text, font, width, wrap);
  const bool tooWide = std::any_of(laid.lines.begin(), laid.lines.end(),
                                   [width](const auto& l) { return l.second > width; });
  // When wrapping, the line count alone decides; a single unwrapped line must also fit the width.
  if (laid.lines.size() <= static_cast<size_t>(maxLines) && (wrap || !tooWide)) return text;

  // The last line shown holds what is left up to the next line break.
  const int lastStart = laid.lines[static_cast<size_t>(maxLines) - 1].first;
  // Takes the text up to the break and not to the wrap point, so the last line can fill its width
  // instead of stopping at a word boundary.
  qsizetype lastEnd = text.indexOf(QLatin1Char('\n'), lastStart);
  if (lastEnd < 0) lastEnd = text.size();

  // Cut points: character boundaries, none inside an emoji sequence.
  std::vector<std::pair<qsizetype, qsizetype>> emojiSpans;
  qsizetype at = 0;
  for (const EmojiRun& run : segmentEmoji(text)) {
    if (run.emoji) emojiSpans.emplace_back(at, at + run.text.size());
    at += run.text.size();
  }
  auto insideEmoji = [&emojiSpans](qsizetype p) {
    // Both comparisons are strict, so the edges of a sequence remain allowed cuts.
    return std::any_of(emojiSpans.begin(), emojiSpans.end(),
                       [p](const auto& s) { return p > s.first && p < s.second; });
  };
  // The first cut leaves the last line empty, so there is a result, a bare ellipsis, even when
  // nothing fits.
  std::vector<qsizetype> cuts{lastStart};
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
  graphemes.setPosition(lastStart);
  for (qsizetype p = graphemes.toNextBoundary(); p > 0 && p <= lastEnd; p = graphemes.toNextBoundary())
    if (!insideEmoji(p)) cuts.push_back(p);

  const QString ellipsis(QChar(0x2026));
  auto shown = [&](qsizetype cut) {
    QString line = text.mid(lastStart, cut - lastStart);
    while (!line.isEmpty() && line.back().isSpace()) line.chop(1);
    return line + ellipsis;
  };
  // The width grows with the cut: the longest that fits.
  size_t lo = 0;
  size_t hi = cuts.size();
  // cuts[lo] is the first cut or one known to fit, and hi is the end or a cut known to be too
  // wide. The loop stops when they are neighbours.
  while (hi - lo > 1) {
    const size_t mid = (lo + hi) / 2;
    // Measured with the ellipsis and with emoji in their own font, as the line will be shown.
    if (singleLineWidth(shown(cuts[mid]), font) <= width) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return text.left(lastStart) + shown(cuts[lo]);
}

// The runs joined in order give back the text exactly, and callers add up their lengths to get
// positions. A letter, a thumbs-up and a letter give three runs of 1, 2 and 1 units. Neighbouring
// emoji get a run each, so the caches hold single sequences.
std::vector<EmojiRun> segmentEmoji(const QString& text) {
  std::vector<EmojiRun> runs;
  auto append = [&runs](QStringView part, bool emoji) {
    if (!part.isEmpty()) runs.push_back({part.toString(), emoji});
  };
  const EmojiTrie& t = trie();
  qsizetype plainFrom = 0;
  qsizetype i = 0;
  while (i < text.size()) {
    const qsizetype length = t.match(text, i);
    if (length == 0) {
      // This may step into the middle of a surrogate pair, which does no harm, as no sequence
      // starts with a low surrogate.
      ++i;
      continue;
    }
    append(QStringView(text).mid(plainFrom, i - plainFrom), false);
    append(QStringView(text).mid(i, length), true);
    i += length;
    plainFrom = i;
  }
  append(QStringView(text).mid(plainFrom), false);
  return runs;
}

bool EmojiRuns::hasEmoji(const QString& text) {
  const std::vector<EmojiRun> runs = segmentEmoji(text);
  return std::any_of(runs.begin(), runs.end(), [](const EmojiRun& r) { return r.emoji; });
}

QString EmojiRuns::richText(const QString& text) {
  QString out;
  for (const EmojiRun& run : segmentEmoji(text)) {
    // Escaping comes first: markup in the text then shows as typed, while the tags added below
    // stay active.
    QString escaped = run.text.toHtmlEscaped();
    escaped.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    if (run.emoji) {
      out += QStringLiteral("<span style=\"font-family:'%1'\">%2</span>").arg(QLatin1String(kEmojiFontFamily), escaped);
    } else {
      out += escaped;
    }
  }
  return out;
}

}  // namespace qirvo::ui
