// A proxy card's chips and the heights of its rows, computed from text
// metrics before any card is laid out; what a tap and the corner do.
#include <gtest/gtest.h>

#include <QFont>

#include "app/proxies/view/proxy_card_layout.h"
#include "app/ui/format/measure.h"
#include "tests/app/proxies/proxies_records.h"

namespace qirvo::proxies {
namespace {

// Checks the plain functions behind a proxy card: reading chips from a proxy's extra data,
// wrapping them into lines, summing row heights, and deciding what a tap does. No window is shown;
// expected heights are composed from the same measuring functions the layout uses (chipWidth,
// delayLabelWidth, cardTagHeight), so they do not depend on the installed font. Test proxies get
// their chips through withChips, and chipsOf builds on it for lists of equally coloured labels.
// Each call of makeMeasure brings its own cache, so no test sees text sizes measured by another.
ui::Measure makeMeasure(double scale = 1.0) {
  return ui::Measure(ui::TextTheme::fromBase(QFont()), scale, std::make_shared<ui::MeasureCache>());
}

Proxy withChips(std::string name, records::Json chips) {
  Proxy p = test::proxy(std::move(name));
  // The whole extra map is replaced, so "chips" is its only key. The value goes in as given, which
  // lets a test pass something that is not a list.
  p.clientExtra = records::Map<std::string, OpenJson>{{"chips", OpenJson(std::move(chips))}};
  return p;
}

Proxy chipsOf(const std::vector<std::string>& labels) {
  records::Json list = records::Json::array();
  for (const std::string& l : labels) list.push_back({{"content", l}, {"color", "#00AA00"}});
  return withChips("P", list);
}

TEST(ProxyTagChips, KeepOnlyElementsWithATrimmedContentAndAColour) {
  const Proxy p = withChips("HK 01", records::Json::parse(R"([
      {"content": "  HK  ", "color": "#FF0000"},
      {"content": "", "color": "#00FF00"},
      {"content": "x", "color": "red"},
      "not an object",
      {"color": "#0000FF"},
      {"content": 5, "color": "0000FF"}])"));
  // Two of the six elements survive, in list order: the first after trimming, and the last, whose
  // colour has no "#" in front.
  const std::vector<ProxyTagChip> chips = proxyTagChips(p);
  ASSERT_EQ(chips.size(), 2u);
  EXPECT_EQ(chips[0].label, "HK");
  EXPECT_EQ(chips[0].colour, QColor(255, 0, 0, 255));
  EXPECT_EQ(chips[1].label, "5") << "a number is converted to text";

  EXPECT_TRUE(proxyTagChips(withChips("P", records::Json::parse(R"({"content": "HK"})"))).empty()) << "not a list";
  EXPECT_TRUE(proxyTagChips(test::proxy("P")).empty()) << "no x-client-extra";
}

TEST(ParseChipColour, SixDigitsAreOpaqueAndEightPutTheAlphaFirst) {
  struct Row {
    const char* text;
    std::optional<QColor> colour;
  };
  // One leading "#" is optional; after it exactly six or eight hex digits must remain. The
  // accepted set is narrower than that of QColor's own parser, which also takes names such as
  // "red" and the short form "#FFF".
  const Row rows[] = {
      {"#FF0000", QColor(255, 0, 0, 255)},
      {"00ff7f", QColor(0, 255, 127, 255)},
      {"#80FF0000", QColor(255, 0, 0, 0x80)},
      {"#FFF", std::nullopt},
      {"#FF00000", std::nullopt},    // 7 digits
      {"#FF0000000", std::nullopt},  // 9 digits
      {"##FF0000", std::nullopt},    // only one "#" is removed
      {"#GG0000", std::nullopt},
      {"+FF0000", std::nullopt},  // a sign is no digit
      {"red", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& r : rows) {
    const std::optional<QColor> got = parseChipColour(QString::fromLatin1(r.text));
    // A mismatch ends the test here, so the expected colour is only dereferenced below when it is
    // present.
    ASSERT_EQ(got.has_value(), r.colour.has_value()) << r.text;
    if (got) {
      EXPECT_EQ(got->rgba(), r.colour->rgba()) << r.text;
    }
  }
}

TEST(ChipsWrapHeight, EachAddedLineAddsTheTagHeightAndTwo) {
  const ui::Measure m = makeMeasure();
  const double label = delayLabelWidth(m);
  const double chip = chipWidth(m, "AB");
  // Room for one chip per line, not for two (chip + 3 + chip).
  const double oneAPiece = 24 + 8 + label + chip * 1.5;
  EXPECT_DOUBLE_EQ(chipsWrapHeight(m, {"AB"}, oneAPiece), cardTagHeight(m));
  // Three lines have two gaps of 2 between them, hence the 4.
  EXPECT_DOUBLE_EQ(chipsWrapHeight(m, {"AB", "AB", "AB"}, oneAPiece), 3 * cardTagHeight(m) + 4);
  // Room for exactly two.
  const double pair = 24 + 8 + label + chip * 2 + 3;
  EXPECT_DOUBLE_EQ(chipsWrapHeight(m, {"AB", "AB"}, pair), cardTagHeight(m));
  // Half a pixel less than the exact fit moves the second chip down: two lines and one gap. The
  // line above shows that the exact fit still counts as fitting.
  EXPECT_DOUBLE_EQ(chipsWrapHeight(m, {"AB", "AB"}, pair - 0.5), 2 * cardTagHeight(m) + 2);

  // A chip wider than the room is clamped to it and takes a line of its own.
  const QString wide = QString(200, QLatin1Char('W'));
  // The wide middle chip fills its line, so neither neighbour can sit beside it: three lines and
  // two gaps.
  EXPECT_DOUBLE_EQ(chipsWrapHeight(m, {"AB", wide, "AB"}, 300), 3 * cardTagHeight(m) + 4);

  // The whole row grows by the same step once the chips are the tallest line.
  const double two = computeRowHeights(m, 1, List<Proxy>{chipsOf({"AB", "AB"})}, oneAPiece)[0];
  const double three = computeRowHeights(m, 1, List<Proxy>{chipsOf({"AB", "AB", "AB"})}, oneAPiece)[0];
  const double four = computeRowHeights(m, 1, List<Proxy>{chipsOf({"AB", "AB", "AB", "AB"})}, oneAPiece)[0];
  // Subtracting two rows cancels the padding and the text lines, leaving the bare step. The
  // comparison starts at two chips because a single chip line may be lower than the delay label
  // beside it.
  EXPECT_DOUBLE_EQ(three - two, cardTagHeight(m) + 2);
  EXPECT_DOUBLE_EQ(four - three, cardTagHeight(m) + 2);
}

TEST(ChipsWrapHeight, ACellWithNoRoomBesideTheDelayLabelHasNoChipHeight) {
  const ui::Measure m = makeMeasure();
  const double edge = 24 + 8 + delayLabelWidth(m);
  // At the edge the room for chips is exactly 0. The result is then 0 and not one line of a chip
  // clamped to nothing.
  EXPECT_EQ(chipsWrapHeight(m, {"HK"}, edge), 0);
  EXPECT_EQ(chipsWrapHeight(m, {"HK"}, edge - 1), 0);
  EXPECT_GT(chipsWrapHeight(m, {"HK"}, edge + 1), 0);
  EXPECT_EQ(chipsWrapHeight(m, {}, 400), 0);
  // The tag line keeps the height of the taller of a tag and the label even when the chips have
  // none, so the row does not collapse in a narrow cell.
  EXPECT_DOUBLE_EQ(tagLineHeight(m, {"HK"}, edge - 1), std::max(cardTagHeight(m), cardLabelLineHeight(m)));
}

TEST(DelayLabelWidth, HoldsFourDigitsAndTheTimeOutText) {
  const ui::Measure m = makeMeasure();
  const double w = delayLabelWidth(m);
  EXPECT_GE(w, m.textSize("5000 ms", proxyDelayStyle(m)).width());
  EXPECT_GE(w, m.textSize("Timeout", proxyDelayStyle(m)).width());
  EXPECT_GE(w, 16);
}

TEST(ComputeRowHeights, RowsOfTheColumnCountEachAsHighAsItsTallestCard) {
  const ui::Measure m = makeMeasure();
  // The height of a card without chips: 16 and 4 of fixed space, two body lines, and the tag line
  // at its lowest height.
  const double plain = 16 + 2 * cardBodyLineHeight(m) + 4 + std::max(cardTagHeight(m), cardLabelLineHeight(m));
  List<Proxy> five{test::proxy("A"), test::proxy("B"), test::proxy("C"), test::proxy("D"),
                   chipsOf({"AB", "AB", "AB", "AB", "AB", "AB", "AB", "AB"})};
  // Five cards in two columns give three rows: A and B, C and D, then the card with chips alone.
  // The first two rows must stay plain, as a tall card raises its own row only.
  const std::vector<double> rows = computeRowHeights(m, 2, five, 140);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_DOUBLE_EQ(rows[0], plain);
  EXPECT_DOUBLE_EQ(rows[1], plain);
  EXPECT_GT(rows[2], plain) << "the last row holds the card with many chips";
  EXPECT_EQ(computeRowHeights(m, 0, five, 140).size(), 5u) << "0 columns count as 1";
  EXPECT_TRUE(computeRowHeights(m, 2, {}, 140).empty());
}

TEST(ProxyCardActions, CornerTapAndFixedMarker) {
  // For a built-in name the stored result decides: -1 and 0 take the corner away, while a positive
  // delay or no result at all keeps it.
  EXPECT_FALSE(hasDelayCornerTarget("DIRECT", -1));
  EXPECT_FALSE(hasDelayCornerTarget("REJECT", 0));
  EXPECT_TRUE(hasDelayCornerTarget("DIRECT", std::nullopt));
  EXPECT_TRUE(hasDelayCornerTarget("DIRECT", 120));
  EXPECT_TRUE(hasDelayCornerTarget("HK", -1)) << "only built-in names lose the corner";

  EXPECT_EQ(proxyCardTap("HK", std::string("HK")), ProxyCardTap::testDelay) << "the current proxy is tested";
  EXPECT_EQ(proxyCardTap("HK", std::string("JP")), ProxyCardTap::select);
  EXPECT_EQ(proxyCardTap("HK", std::nullopt), ProxyCardTap::select);

  // The marker needs both conditions: a group type that picks by itself, and a stored choice equal
  // to this proxy. The two negative cases below break one condition each.
  EXPECT_TRUE(showsFixedMarker(GroupType::URLTest, "HK", std::string("HK")));
  EXPECT_TRUE(showsFixedMarker(GroupType::Fallback, "HK", std::string("HK")));
  EXPECT_FALSE(showsFixedMarker(GroupType::Selector, "HK", std::string("HK"))) << "type alone";
  EXPECT_FALSE(showsFixedMarker(GroupType::URLTest, "HK", std::string("JP"))) << "choice alone";
}

}  // namespace
}  // namespace qirvo::proxies
