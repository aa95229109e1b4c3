#include <gtest/gtest.h>

#include "app/ui/cards/emoji_text.h"

namespace qirvo::ui {
namespace {

std::string describe(const std::vector<EmojiRun>& runs) {
  std::string out;
  for (const EmojiRun& r : runs) out += (r.emoji ? "[E:" : "[T:") + r.text.toStdString() + "]";
  return out;
}

TEST(EmojiRuns, EachSequenceIsOneRunAndTheStretchesBetweenArePlain) {
  const QString flagJp = QString::fromUtf8("\U0001F1EF\U0001F1F5");
  const QString flagUs = QString::fromUtf8("\U0001F1FA\U0001F1F8");
  const QString keycap = QString::fromUtf8("1\uFE0F\u20E3");
  const QString thumbTone = QString::fromUtf8("\U0001F44D\U0001F3FD");
  const QString family = QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
  const QString england = QString::fromUtf8("\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F");
  const QString grin = QString::fromUtf8("\U0001F600");
  const QString copyright = QString::fromUtf8("\u00A9");
  const struct Row {
    const char* name;
    QString text;
    std::vector<EmojiRun> runs;
  } rows[] = {
      {"empty", "", {}},
      {"no emoji", "hello, world", {{"hello, world", false}}},
      {"markup stays text", "<b>x</b>", {{"<b>x</b>", false}}},
      {"only emoji", grin + grin, {{grin, true}, {grin, true}}},
      {"a flag pair", flagJp, {{flagJp, true}}},
      {"two flags", flagJp + flagUs, {{flagJp, true}, {flagUs, true}}},
      {"a lone regional indicator", flagJp.left(2), {{flagJp.left(2), false}}},
      {"a keycap", keycap, {{keycap, true}}},
      {"a digit without its keycap", "1", {{"1", false}}},
      {"a skin tone", thumbTone, {{thumbTone, true}}},
      {"a ZWJ family", family, {{family, true}}},
      {"a subdivision flag", england, {{england, true}}},
      {"text-default symbol alone", copyright, {{copyright, false}}},
      {"text-default symbol with VS16", copyright + QChar(0xFE0F), {{copyright + QChar(0xFE0F), true}}},
      {"between texts", "a" + grin + "b", {{"a", false}, {grin, true}, {"b", false}}},
  };
  for (const Row& r : rows) EXPECT_EQ(segmentEmoji(r.text), r.runs) << r.name << ": " << describe(segmentEmoji(r.text));
}

TEST(EmojiRuns, TheRichTextEscapesEverythingAndNamesTheEmojiFont) {
  const QString grin = QString::fromUtf8("\U0001F600");
  EXPECT_FALSE(EmojiRuns::hasEmoji("<b>x</b> <img src=\"http://x/y.png\">"));
  EXPECT_TRUE(EmojiRuns::hasEmoji("a" + grin));
  EXPECT_EQ(EmojiRuns::richText("<b>x</b>&" + grin + "\n<img src=a>"),
            "&lt;b&gt;x&lt;/b&gt;&amp;<span style=\"font-family:'Twemoji'\">" + grin +
                "</span><br>&lt;img src=a&gt;");
}

}  // namespace
}  // namespace qirvo::ui
