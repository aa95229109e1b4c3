/*
 * Checks how text is split into emoji and plain runs, turned into rich text, cut to a width and a
 * line limit, and laid out as one line of text pieces and emoji images. The reference widths come
 * from a plain QTextLayout that takes its font ranges from the same runs, so the width checks rest
 * on the splitting being right. Cuts are mostly judged by properties instead of fixed strings: a
 * prefix of the input, one ellipsis, within the width, no emoji sequence split. Image drawing is
 * judged by how far a shared counter moves.
 */
#include <QTextLayout>
#include <gtest/gtest.h>

#include "app/ui/cards/emoji_text.h"

namespace qirvo::ui {
namespace {

// Marks each run with its kind, so a failed comparison shows where the boundaries fell: "a", an
// emoji and "b" print as [T:a], [E:...] and [T:b] in a row.
std::string describe(const std::vector<EmojiRun>& runs) {
  std::string out;
  for (const EmojiRun& r : runs) out += (r.emoji ? "[E:" : "[T:") + r.text.toStdString() + "]";
  return out;
}

TEST(EmojiRuns, EachSequenceIsOneRunAndTheStretchesBetweenArePlain) {
  // The regional indicators J and P. Each lies above U+FFFF and takes two UTF-16 units, so the
  // flag is four QChars long and left(2) below is exactly its first indicator, not half a
  // character.
  const QString flagJp = QString::fromUtf8("\U0001F1EF\U0001F1F5");
  const QString flagUs = QString::fromUtf8("\U0001F1FA\U0001F1F8");
  const QString keycap = QString::fromUtf8("1\uFE0F\u20E3");
  const QString thumbTone = QString::fromUtf8("\U0001F44D\U0001F3FD");
  // Four people held together by three zero-width joiners: 4 * 2 + 3 = 11 QChars that must come
  // back as a single run.
  const QString family = QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
  // A black flag followed by tag characters spelling gbeng and a closing cancel tag. The run must
  // reach the cancel tag, or invisible characters would be left over as plain text.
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
  // Escaping happens per run: the only real tags in the result are the span and the br that
  // richText writes itself, and an img typed in the text arrives as &lt;img and loads nothing.
  EXPECT_EQ(EmojiRuns::richText("<b>x</b>&" + grin + "\n<img src=a>"),
            "&lt;b&gt;x&lt;/b&gt;&amp;<span style=\"font-family:'Twemoji'\">" + grin +
                "</span><br>&lt;img src=a&gt;");
}

// The size is in pixels, so measured widths do not depend on the screen's resolution. It is also
// the 14 at the end of the image sources checked below.
QFont textFont() {
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setPixelSize(14);
  return f;
}

// The width of one line of text with its emoji in the emoji font, and the
// number of lines it takes wrapped at a width.
struct Measured {
  double width = 0;
  int lines = 0;
};
// A wrapWidth of 0 means no wrapping: then only a newline in the text starts another line.
Measured measure(QString text, double wrapWidth = 0) {
  // QTextLayout does not break at '\n' but does at the line separator. One character replaces one
  // character, so run offsets stay valid.
  text.replace('\n', QChar::LineSeparator);
  QTextLayout layout(text, textFont());
  QList<QTextLayout::FormatRange> formats;
  // Counted in UTF-16 units, as QString sizes and format ranges are. The runs cover the text in
  // order, so adding their sizes gives the start of the next one.
  int at = 0;
  for (const EmojiRun& r : segmentEmoji(text)) {
    if (r.emoji) {
      QTextLayout::FormatRange range{at, int(r.text.size()), {}};
      range.format.setFontFamilies({QString::fromLatin1(kEmojiFontFamily)});
      formats.push_back(range);
    }
    at += int(r.text.size());
  }
  layout.setFormats(formats);
  QTextOption option;
  option.setWrapMode(wrapWidth > 0 ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
  layout.setTextOption(option);
  Measured m;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // The width must be set before the line is measured and before the next one is created,
    // because it decides how much text the line takes. 1e6 stands for no limit.
    line.setLineWidth(wrapWidth > 0 ? wrapWidth : 1e6);
    m.width = std::max(m.width, line.naturalTextWidth());
    ++m.lines;
  }
  layout.endLayout();
  return m;
}

// A single QChar, which is why chopped(1) below removes the ellipsis and nothing else.
const QString kEllipsis(QChar(0x2026));

TEST(EmojiTextElision, UnchangedWhileItFitsAndCutJustPastTheEdge) {
  const QString sentence = "Japan Tokyo premium relay";
  const double natural = measure(sentence).width;
  // A width of 0 means not laid out yet and a maxLines of 0 means no limit; both leave the text
  // alone. A newline counts against the limit, so "first\nsecond" is cut at one line even with
  // room to spare.
  const struct Row {
    const char* name;
    QString text;
    double width;
    int maxLines;
    bool elided;
  } rows[] = {
      {"empty", "", 10, 1, false},
      {"fits easily", sentence, 1000, 1, false},
      {"exactly its width", sentence, natural, 1, false},
      {"a point narrower", sentence, natural - 1, 1, true},
      {"no line limit", sentence, 20, 0, false},
      {"no width yet", sentence, 0, 1, false},
      {"a hidden second line", "first\nsecond", 1000, 1, true},
      {"both lines shown", "first\nsecond", 1000, 2, false},
  };
  for (const Row& r : rows) {
    const QString out = elideEmojiText(r.text, textFont(), r.width, r.maxLines);
    if (!r.elided) {
      EXPECT_EQ(out, r.text) << r.name;
      continue;
    }
    EXPECT_TRUE(out.endsWith(kEllipsis)) << r.name << ": " << out.toStdString();
    EXPECT_TRUE(r.text.startsWith(out.chopped(1))) << r.name << ": a prefix of the text, " << out.toStdString();
    EXPECT_LE(measure(out).width, r.width) << r.name;
  }
  // The cut falls before the newline, which is dropped along with the second line.
  EXPECT_EQ(elideEmojiText("first\nsecond", textFont(), 1000, 1), "first" + kEllipsis);
}

TEST(EmojiTextElision, NeverCutsAnEmojiSequenceAndFitsAtEveryWidth) {
  const QString family = QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
  const QString flag = QString::fromUtf8("\U0001F1EF\U0001F1F5");
  const QString text = "ab" + family + "cd" + flag + "ef";
  const double natural = measure(text).width;
  // Moving the edge one pixel at a time makes it fall inside the emoji as well as between
  // characters.
  for (double width = 4; width < natural + 2; width += 1) {
    const QString out = elideEmojiText(text, textFont(), width, 1);
    SCOPED_TRACE(width);
    if (out == text) {
      EXPECT_GE(width, natural);
      continue;
    }
    ASSERT_TRUE(out.endsWith(kEllipsis)) << out.toStdString();
    EXPECT_TRUE(text.startsWith(out.chopped(1)));
    for (const EmojiRun& r : segmentEmoji(out)) {
      if (r.emoji) {
        // A family cut in the middle would still be an emoji run, such as the first person alone,
        // but would equal neither constant.
        EXPECT_TRUE(r.text == family || r.text == flag) << "a whole sequence or none";
      }
    }
    // The ellipsis alone is the smallest possible result and may be wider than the narrowest
    // widths, so it is exempt.
    if (out != kEllipsis) {
      EXPECT_LE(measure(out).width, width);
    }
  }
}

TEST(EmojiTextElision, KeepsTheLineLimitWhenWrapping) {
  const QString grin = QString::fromUtf8("\U0001F600");
  const QString text = "Tokyo " + grin + " relay for the premium plan with a very long name " + grin + " indeed";
  const double width = 120;
  // With three lines or fewer, the limit of 3 below would cut nothing and the loop would prove
  // little.
  ASSERT_GT(measure(text, width).lines, 3) << "the fixture must overflow";
  QString previous;
  for (const int maxLines : {1, 2, 3}) {
    SCOPED_TRACE(maxLines);
    const QString out = elideEmojiText(text, textFont(), width, maxLines);
    EXPECT_TRUE(out.endsWith(kEllipsis)) << out.toStdString();
    EXPECT_TRUE(text.startsWith(out.chopped(1)));
    // A one-line result is measured without wrapping, the others at the width they were cut for.
    EXPECT_LE(measure(out, maxLines > 1 ? width : 0).lines, maxLines);
    EXPECT_GT(out.size(), previous.size()) << "a line more shows more text";
    previous = out;
  }
  EXPECT_EQ(elideEmojiText(text, textFont(), width, 40), text) << "room for every line";
}

TEST(EmojiTextElision, TheViewFunctionBuildsRunsOfTheCutText) {
  const QString grin = QString::fromUtf8("\U0001F600");
  // The cut is made on plain text and escaping comes after it, so no entity or tag can be cut in
  // half. The ellipsis at the end shows that the closing </b> was cut away.
  const QString cut = EmojiRuns::elided("<b>" + grin + " long text that overflows</b>", textFont(), 100, 1);
  const QString rich = EmojiRuns::richText(cut);
  EXPECT_TRUE(rich.startsWith("&lt;b&gt;<span")) << rich.toStdString();
  EXPECT_TRUE(rich.endsWith(kEllipsis)) << rich.toStdString();
}

// The one-line form: pieces side by side, emoji as images of the shared cache,
// cut with "…" past the width; several lines of it stay rich text.
TEST(EmojiLineForm, PlacesRunsSideBySideAndCutsPastTheWidth) {
  const QString flag = QString::fromUtf8("\U0001F1EF\U0001F1F5");
  const QString text = flag + " Tokyo relay";
  // Width 0 again means not known yet, so the line comes back uncut and its width equals its
  // natural width.
  const std::optional<EmojiLine> whole = layOutEmojiLine(text, textFont(), 0, 1);
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->pieces.size(), 2u);
  EXPECT_EQ(whole->pieces[0].text, flag);
  // The source names the code points in lowercase hex joined by '-', then '@' and the pixel size.
  EXPECT_TRUE(whole->pieces[0].source.startsWith("image://qirvoemoji/1f1ef-1f1f5@14")) << whole->pieces[0].source.toStdString();
  EXPECT_EQ(whole->pieces[1].text, " Tokyo relay");
  EXPECT_TRUE(whole->pieces[1].source.isEmpty());
  EXPECT_DOUBLE_EQ(whole->pieces[1].x, whole->pieces[0].width);
  EXPECT_DOUBLE_EQ(whole->width, whole->naturalWidth);
  EXPECT_NEAR(whole->naturalWidth, measure(text).width, 1.0) << "as wide as the emoji font lays it out";
  const double natural = whole->naturalWidth;
  EXPECT_DOUBLE_EQ(EmojiRuns::naturalWidth(text + "\nshort", textFont()), natural) << "the widest line";

  // With oneLine false the layout returns none, because the text really takes several lines. One
  // pixel short of natural is a cut when one line is allowed, but a wrap, and so none, when two
  // are.
  const struct Row {
    const char* name;
    QString text;
    double width;
    int maxLines;
    bool oneLine;
    bool cut;
  } rows[] = {
      {"exactly its width", text, natural, 1, true, false},
      {"a point narrower", text, natural - 1, 1, true, true},
      {"narrower than the emoji", text, 5, 1, true, true},
      {"room for the emoji only", text, whole->pieces[0].width + 16, 1, true, true},
      {"fits, two lines allowed", text, natural, 2, true, false},
      {"wraps over two lines", text, natural - 1, 2, false, false},
      {"a hidden second line", text + "\nsecond", 1000, 1, true, true},
      {"a second line shown", text + "\nsecond", 1000, 2, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::optional<EmojiLine> line = layOutEmojiLine(r.text, textFont(), r.width, r.maxLines);
    ASSERT_EQ(line.has_value(), r.oneLine);
    if (!line) continue;
    EXPECT_EQ(line->pieces.back().text.endsWith(kEllipsis), r.cut);
    // At width 5 not even the emoji fits, so the ellipsis stands alone and may stick out; other
    // results must stay within the width, give or take rounding.
    if (line->pieces.size() == 1 && line->pieces[0].text == kEllipsis) {
      EXPECT_LT(r.width, natural) << "nothing but the ellipsis only where nothing else fits";
    } else {
      EXPECT_LE(line->width, r.width + 0.01);
    }
    EXPECT_DOUBLE_EQ(line->naturalWidth, natural) << "the uncut width does not follow the width";
    for (const EmojiLine::Piece& p : line->pieces)
      if (!p.source.isEmpty()) {
        EXPECT_EQ(p.text, flag) << "a whole sequence or none";
      }
  }
}

TEST(EmojiLineForm, EachSequenceAndSizeIsDrawnOnce) {
  const QString grin = QString::fromUtf8("\U0001F600");
  EmojiImageProvider provider;
  // The counter is not reset between tests, so only differences from this value mean anything.
  const int before = emojiImagesDrawn();
  QSize size;
  const QImage first = provider.requestImage("1f600@14", &size, {});
  ASSERT_FALSE(first.isNull());
  EXPECT_EQ(size, first.size());
  EXPECT_GT(first.pixelColor(first.width() / 2, first.height() / 2).alpha(), 0) << "the glyph is drawn";
  // Equal cache keys mean shared image data, so the second request was answered without drawing.
  // The direct call below finds the same entry, while size 20 needs one of its own.
  EXPECT_EQ(provider.requestImage("1f600@14", &size, {}).cacheKey(), first.cacheKey()) << "the same image";
  EXPECT_EQ(emojiImage(grin, 14).cacheKey(), first.cacheKey());
  EXPECT_EQ(emojiImagesDrawn(), before + 1);
  EXPECT_NE(emojiImage(grin, 20).size(), first.size());
  EXPECT_EQ(emojiImagesDrawn(), before + 2);
  // In order: empty, no size, not hex, a plain letter A, size zero, and a number past the last
  // Unicode code point. Each gives a null image and leaves the counter alone.
  for (const char* bad : {"", "1f600", "zz@14", "41@14", "1f600@0", "110000@14"})
    EXPECT_TRUE(provider.requestImage(bad, &size, {}).isNull()) << bad;
  EXPECT_EQ(emojiImagesDrawn(), before + 2);
}

}  // namespace
}  // namespace qirvo::ui
