#include "app/ui/cards/emoji_text.h"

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

}  // namespace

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
