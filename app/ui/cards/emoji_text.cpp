#include "app/ui/cards/emoji_text.h"

#include <QTextBoundaryFinder>
#include <QTextLayout>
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
    nodes_.emplace_back();
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeSet set(icu::UnicodeString(u"[:RGI_Emoji:]"), status);
    if (U_FAILURE(status)) return;
    icu::UnicodeSetIterator it(set);
    while (it.next()) {
      const icu::UnicodeString s = it.isString() ? it.getString() : icu::UnicodeString(it.getCodepoint());
      insert(s);
    }
    for (Node& n : nodes_) std::sort(n.next.begin(), n.next.end());
  }

  // The length of the longest emoji sequence at from (0: none).
  qsizetype match(const QString& text, qsizetype from) const {
    qsizetype best = 0;
    int node = 0;
    for (qsizetype i = from; i < text.size(); ++i) {
      node = child(node, text.at(i).unicode());
      if (node < 0) break;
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
        next.emplace_back(unit, created);
        nodes_.emplace_back();
        node = created;
      }
    }
    nodes_[static_cast<size_t>(node)].terminal = true;
  }
  int child(int node, char16_t unit) const {
    const auto& next = nodes_[static_cast<size_t>(node)].next;
    auto it = std::lower_bound(next.begin(), next.end(), std::make_pair(unit, 0),
                               [](const auto& a, const auto& b) { return a.first < b.first; });
    return it != next.end() && it->first == unit ? it->second : -1;
  }
  std::vector<Node> nodes_;
};

const EmojiTrie& trie() {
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

}  // namespace

QString elideEmojiText(const QString& text, const QFont& font, double width, int maxLines) {
  if (maxLines < 1 || width <= 0 || text.isEmpty()) return text;
  const bool wrap = maxLines > 1;
  const Laid laid = layOut(text, font, width, wrap);
  const bool tooWide = std::any_of(laid.lines.begin(), laid.lines.end(),
                                   [width](const auto& l) { return l.second > width; });
  if (laid.lines.size() <= static_cast<size_t>(maxLines) && (wrap || !tooWide)) return text;

  // The last line shown holds what is left up to the next line break.
  const int lastStart = laid.lines[static_cast<size_t>(maxLines) - 1].first;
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
    return std::any_of(emojiSpans.begin(), emojiSpans.end(),
                       [p](const auto& s) { return p > s.first && p < s.second; });
  };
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
  while (hi - lo > 1) {
    const size_t mid = (lo + hi) / 2;
    if (singleLineWidth(shown(cuts[mid]), font) <= width) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return text.left(lastStart) + shown(cuts[lo]);
}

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
