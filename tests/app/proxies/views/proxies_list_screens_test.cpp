// The proxies list as drawn under Xvfb: every header and card lays out to the
// extent computed in advance from text metrics (CJK and flag names, one to
// three chip lines, a larger text scale), the footer ends the list, and the
// list shows its pinned band, the selected card's highlight, delay colours and
// a red chip at the widths that change the column count.
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include "app/proxies/delay/delay_label.h"
#include "app/proxies/view/proxies_list_controller.h"
#include "app/proxies/view/proxies_list_layout.h"
#include "app/proxies/view/proxy_card_layout.h"
#include "app/state/derived/proxy_view_providers.h"
#include "app/state/provider/provider_bridge.h"
#include "app/ui/format/measure.h"
#include "app/ui/quick_setup.h"
#include "tests/app/proxies/proxies_records.h"
#include "tests/app/state/derived/settings_fixture.h"
#include "tests/support/screenshot.h"

// Q_IMPORT_QML_PLUGIN refers to a plugin that is linked in statically. Without that reference the
// linker may drop the plugin, and the import of its module would then fail when the host QML
// loads.
Q_IMPORT_QML_PLUGIN(Qirvo_UiPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_L10nPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_ProxiesPlugin)

namespace qirvo::proxies {
namespace {

// Lets a test dictate the list's state. It starts as a default ProxiesListState, and set()
// replaces it whole, so groups, columns and the unfold set come from open() and not from the
// settings behind the real provider.
class ListStateNotifier : public state::Notifier<ProxiesListState> {
 public:
  ProxiesListState build() override { return {}; }
  void set(ProxiesListState s) { setState(std::move(s)); }
};
// open() writes this state before there is a view to watch it, so it has to last without a
// listener.
const state::NotifierProvider<ListStateNotifier> listNotifier{"screensListState", state::Lifetime::keepAlive};

// Depth-first search through the visual tree (childItems), which can differ from the QObject
// ownership tree that findChild walks. It returns the first match that is visible, so a hidden
// item of the same name is passed over, and null when there is none.
QQuickItem* findItem(QQuickItem* item, const QString& name) {
  if (item->objectName() == name && item->isVisible()) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = findItem(child, name)) return found;
  return nullptr;
}

// Collects matches in the same depth-first order as findItem. A match without a parent item is
// skipped, which is why callers may use parentItem() on the results unchecked. The colon in
// prefixes such as "proxyCard:" matters: it keeps inner items such as "proxyCardContent" out of
// the result.
void findAll(QQuickItem* item, const QString& prefix, std::vector<QQuickItem*>& out) {
  if (item->objectName().startsWith(prefix) && item->isVisible() && item->parentItem() &&
      item->parentItem()->isVisible())
    out.push_back(item);
  for (QQuickItem* child : item->childItems()) findAll(child, prefix, out);
}

// Stores the chips as a JSON array under the "chips" key of clientExtra. For example {{"B",
// "#00838F"}} becomes [{"content": "B", "color": "#00838F"}]. Labels and colours go in unchecked,
// so a test can pass blank labels or a colour that is not in # form.
Proxy withChips(std::string name, std::vector<std::pair<std::string, std::string>> chips) {
  Proxy p = test::proxy(std::move(name));
  records::Json list = records::Json::array();
  for (auto& [label, colour] : chips) list.push_back({{"content", label}, {"color", colour}});
  p.clientExtra = records::Map<std::string, OpenJson>{{"chips", OpenJson(list)}};
  return p;
}

// Fixture that fills the providers with known proxies, loads ProxiesListHost.qml into a real
// window and finds the controller inside it. A test calls open() first; item(), all() and
// controller work on the view that open() creates.
class ListScreens : public testing::Test {
 protected:
  // The override makes the derived list state follow listNotifier. The groups, delays and
  // selection still go through the runtime and selection notifiers of the settings container.
  ListScreens()
      : settings({state::proxiesListStateProvider.overrideWith([](state::Ref& ref) { return ref.watch(listNotifier); })}),
        c(settings.container) {}

  // Providers are filled before the QML source is set, so the first layout already has its final
  // data. The column count is written straight into the state and is not worked out from the width
  // here, so a caller must pass a pair that fits together.
  void open(double width, std::int64_t columns, double textScale, bool global = false) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "ui tests run on the test display";
    ui::prepareQuickUi();
    engine.addImportPath(QStringLiteral("qrc:/"));
    new state::ProviderScope(c, engine);
    // The same Measure serves the view and the expectations: the layout test reads it back from
    // this provider to compute the extents it compares with the drawn items. textScale enters
    // here, so 1.3 enlarges both sides.
    c.readNotifier(ui::measureProvider)
        ->set(std::make_shared<ui::Measure>(ui::TextTheme::fromBase(QGuiApplication::font()), textScale,
                                            std::make_shared<ui::MeasureCache>()));
    // The members differ on purpose in what can change a card's height: a CJK name without chips,
    // a flag name with a padded, an empty and a "red" coloured chip, a long name with four chips,
    // and a short name with five chips of which one is very long. Other tests count on there being
    // five.
    std::vector<Proxy> members{
        test::proxy("香港 01 高速专线"),
        withChips("🇯🇵 Tokyo 02", {{"  HK  ", "#FF0000"}, {"", "#00FF00"}, {"x", "red"}}),
        withChips("🇺🇸 Los Angeles premium line with a long name", {{"Netflix", "#2E7D32"}, {"ChatGPT", "#1565C0"},
                                                                     {"Disney+", "#6A1B9A"}, {"x4", "#FF8F00"}}),
        withChips("SG", {{"A very long tag that needs a line of its own", "#C62828"}, {"B", "#00838F"},
                         {"Streaming", "#AD1457"}, {"Gaming", "#4527A0"}, {"IPv6", "#283593"}}),
        test::proxy("DIRECT", "Direct"),
    };
    std::vector<Group> groups;
    groups.push_back(test::group("🇯🇵 Japan 日本", GroupType::Selector, "🇯🇵 Tokyo 02", std::nullopt, members));
    groups.push_back(test::group("国外 Auto", GroupType::URLTest, std::nullopt, std::nullopt, members));
    groups.push_back(test::group("GLOBAL", GroupType::Selector, std::nullopt, std::nullopt, members));
    settings.runtime()->setGroups(List<Group>(groups));
    ProxiesListState s;
    // Index 2 is the GLOBAL group, so the order of the push_back calls above matters. In global
    // mode it is passed alone; otherwise the three groups go in together, and GLOBAL is not in the
    // unfold set below.
    s.groups = global ? List<Group>{groups[2]} : List<Group>(groups);
    s.columns = columns;
    s.currentUnfoldSet = {"🇯🇵 Japan 日本", "国外 Auto"};
    s.isGlobalMode = global;
    c.readNotifier(listNotifier)->set(s);
    settings.selection()->setSelected("🇯🇵 Japan 日本", "🇯🇵 Tokyo 02");
    // Delays are stored with the URL they were measured against, so they are written under the URL
    // this provider gives when none is asked for. The picture test expects 120 to show in green
    // and 900 in amber.
    const std::string url = c.read(state::getRealTestUrlProvider(std::nullopt));
    settings.runtime()->setDelay({"🇯🇵 Tokyo 02", url, 120});
    settings.runtime()->setDelay({"香港 01 高速专线", url, 900});

    view = std::make_unique<QQuickView>(&engine, nullptr);
    // The root item follows the window, so the resize below is what gives the list its width.
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setSource(QUrl::fromLocalFile(QStringLiteral(QIRVO_PROXIES_TEST_QML "/ProxiesListHost.qml")));
    ASSERT_TRUE(view->rootObject()) << view->errors().value(0).toString().toStdString();
    view->resize(static_cast<int>(width), 900);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    controller = view->rootObject()->findChild<ProxiesListController*>();
    ASSERT_TRUE(controller);
    // Runs the event loop for a moment after the window is exposed, so that pending layout work
    // can finish before heights are read.
    QTest::qWait(50);
  }
  // The view uses the engine without owning it, and the QML items read from the providers, so the
  // view goes first. The controller pointer is dangling from here on.
  void TearDown() override { view.reset(); }
  // Polls for up to two seconds, because an item may be created some time after the scroll or
  // state change that calls for it. It returns null after the timeout, so a check that an item is
  // absent takes the full two seconds.
  QQuickItem* item(const QString& name) {
    QQuickItem* found = nullptr;
    (void)QTest::qWaitFor([&] { return (found = findItem(view->rootObject(), name)) != nullptr; }, 2000);
    return found;
  }
  // Takes what is visible right now, without waiting as item() does. An empty result can therefore
  // also mean that the items are not there yet.
  std::vector<QQuickItem*> all(const QString& prefix) {
    std::vector<QQuickItem*> out;
    findAll(view->rootObject(), prefix, out);
    return out;
  }

  // The order of these members matters. c refers to the container inside settings and needs it
  // built first, and since destruction runs backwards the engine goes before the container.
  qirvo::test::SettingsContainer settings;
  state::ProviderContainer& c;
  QQmlEngine engine;
  std::unique_ptr<QQuickView> view;
  ProxiesListController* controller = nullptr;
};

// One window set-up: the width in pixels, the column count written into the state, and the text
// scale given to the Measure.
struct Layout {
  double width;
  std::int64_t columns;
  double scale;
};

class MeasureEqualsLayout : public ListScreens, public testing::WithParamInterface<Layout> {};

// Compares drawn heights with extents computed from text metrics alone. It checks headers, then
// single cards, then whole rows, and last the footer's position, which would be off if the extents
// above it did not add up.
TEST_P(MeasureEqualsLayout, HeadersAndCardsLayOutToTheirComputedExtents) {
  const Layout l = GetParam();
  open(l.width, l.columns, l.scale);
  const auto m = c.read(ui::measureProvider);
  const double headerExtent = groupHeaderExtent(*m);

  const std::vector<QQuickItem*> headers = all(QStringLiteral("proxyGroupHeader:"));
  ASSERT_FALSE(headers.empty());
  for (QQuickItem* h : headers) {
    EXPECT_NEAR(h->height(), headerExtent, 0.01) << h->objectName().toStdString();
    QQuickItem* card = h->findChild<QQuickItem*>(QStringLiteral("proxyGroupHeaderCard"));
    ASSERT_TRUE(card);
    EXPECT_NEAR(card->height() + 4, headerExtent, 0.5) << "the card and its 4 px fill the extent";
    QQuickItem* name = h->findChild<QQuickItem*>(QStringLiteral("emojiTextLabel"));
    ASSERT_TRUE(name);
    // implicitHeight is what the text asks for, whatever height it was given. A fallback font for
    // CJK or flags that needs more than the reserved line shows up here even if the label is
    // clipped to its box.
    EXPECT_LE(name->implicitHeight(), controller->titleLineHeight() + 0.5) << h->objectName().toStdString();
  }

  const std::vector<QQuickItem*> cards = all(QStringLiteral("proxyCard:"));
  ASSERT_GE(cards.size(), 5u);
  int chipCards = 0;
  for (QQuickItem* card : cards) {
    const std::string what = card->objectName().toStdString();
    QQuickItem* content = card->findChild<QQuickItem*>(QStringLiteral("proxyCardContent"));
    QQuickItem* chips = card->findChild<QQuickItem*>(QStringLiteral("proxyCardChips"));
    QQuickItem* name = card->findChild<QQuickItem*>(QStringLiteral("emojiTextLabel"));
    ASSERT_TRUE(content && chips && name) << what;
    // The card's own content is no taller than its row, and the tallest card of a row fills it.
    EXPECT_LE(content->height() + 16, card->height() + 0.5) << what;
    EXPECT_LE(name->implicitHeight(), controller->nameBoxHeight() + 0.5) << what;
    const double line = card->property("lineHeight").toDouble();
    EXPECT_LE(chips->height(), line + 0.5) << what;
    // A card without visible chips has a chip area of height 0 and is not counted.
    if (chips->height() > 0) {
      ++chipCards;
      // Filtered by name because the chip area may have children that are not chips, and their
      // heights say nothing.
      for (QQuickItem* chip : chips->childItems())
        if (chip->objectName() == QStringLiteral("proxyTagChip")) {
          EXPECT_NEAR(chip->height(), cardTagHeight(*m), 0.5) << what;
        }
    }
  }
  // Without this the chip checks in the loop could pass by never running.
  EXPECT_GE(chipCards, 2);

  // The rows' tallest cards: each row's height is that of its tallest content.
  std::map<double, double> rowTallest;
  // Cards of one row share the y of their parent item, which serves as the key. A missing key
  // starts at 0. Contents of 50 and 66 at the same y give 66 and then 82, so both cards have to be
  // 82 high, the 16 being the card's own vertical space.
  for (QQuickItem* card : cards) {
    QQuickItem* content = card->findChild<QQuickItem*>(QStringLiteral("proxyCardContent"));
    const double top = card->parentItem()->y();
    rowTallest[top] = std::max(rowTallest[top], content->height() + 16);
  }
  // A second pass, because the tallest content of a row is known only after its last card has been
  // seen.
  for (QQuickItem* card : cards) {
    const double top = card->parentItem()->y();
    EXPECT_NEAR(card->height(), rowTallest[top], 0.5) << card->objectName().toStdString();
  }

  QQuickItem* flick = item(QStringLiteral("proxies_list"));
  ASSERT_TRUE(flick);
  // The footer is looked up at the end of the scroll range, where it has to be in view.
  flick->setProperty("contentY", controller->maxScroll());
  QTest::qWait(50);
  QQuickItem* footer = item(QStringLiteral("plugin_marketplace_footer"));
  ASSERT_TRUE(footer);
  // The parent's y includes the list's padding while the computed layout starts at 0, so the
  // padding is taken off. With a total extent of 1000 and a footer of 80, the footer would have to
  // start at 920.
  EXPECT_NEAR(footer->parentItem()->y() - kListPadding, controller->layout()->totalExtent - kFooterExtent, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Widths, MeasureEqualsLayout,
                         testing::Values(Layout{400, 2, 1.0}, Layout{1000, 4, 1.0}, Layout{400, 2, 1.3}));

class ListPictures : public ListScreens, public testing::WithParamInterface<Layout> {};

// Checks one still frame by its colours and the items behind it by their properties, so a right
// property with a wrong picture fails, and so does the reverse.
TEST_P(ListPictures, ThePinnedBandTheSelectionDelayColoursAndARedChip) {
  {
    const double width = GetParam().width;
    const std::int64_t columns = GetParam().columns;
    open(width, columns, 1.0);
    QQuickItem* flick = item(QStringLiteral("proxies_list"));
    ASSERT_TRUE(flick);
    // 40 px past the start of the group's block, its own header has begun to scroll away while its
    // cards are still in view, so the pinned band has to stand in for it.
    flick->setProperty("contentY", controller->layout()->blockOffsetByGroup.at("🇯🇵 Japan 日本") + 40);
    QTest::qWait(100);
    const QImage shot = qirvo::test::stillFrame(*view);
    // Keeps the frame when a check below fails. The width in the name separates the two runs of
    // this test.
    qirvo::test::KeepOnFailure keep(shot, QStringLiteral("proxies_list_%1").arg(width));
    QQuickItem* pinned = item(QStringLiteral("proxiesPinnedHeader"));
    ASSERT_TRUE(pinned);
    EXPECT_EQ(pinned->y(), 0) << "the band is at the top while the group's cards scroll under it";
    EXPECT_EQ(controller->pinnedIndex(), 0);
    const QColor surface = pinned->property("color").value<QColor>();
    // A point near the corner, away from the band's text, with a small tolerance. It proves that
    // the band is painted over the cards and does not merely exist.
    EXPECT_TRUE(qirvo::test::nearColor(qirvo::test::colorAt(shot, QPoint(4, 4)), surface, 8));

    // The expected colour comes from the label function itself, so the test holds no copy of the
    // palette.
    const auto content = proxyDelayLabel(120, "🇯🇵 Tokyo 02", false);
    ASSERT_TRUE(content.color);
    EXPECT_GT(qirvo::test::findColor(shot, *content.color, 40).count, 0) << "the green label";
    const auto slow = proxyDelayLabel(900, "HK", false);
    ASSERT_TRUE(slow.color);
    EXPECT_GT(qirvo::test::findColor(shot, *slow.color, 40).count, 0) << "the amber label";
    // The #FF0000 chip belongs to the Tokyo card. The tolerance is wide because thin antialiased
    // text blends with its background and few pixels keep the pure colour.
    EXPECT_GT(qirvo::test::findColor(shot, QColor(255, 0, 0), 90).count, 0) << "the red chip's text";

    // Card names are "proxyCard:", the group, a dot and the proxy. The group is needed because the
    // same five proxies are members of the other groups too.
    QQuickItem* selected = item(QStringLiteral("proxyCard:🇯🇵 Japan 日本.🇯🇵 Tokyo 02"));
    QQuickItem* other = item(QStringLiteral("proxyCard:🇯🇵 Japan 日本.SG"));
    ASSERT_TRUE(selected && other);
    EXPECT_TRUE(selected->property("selected").toBool());
    EXPECT_FALSE(other->property("selected").toBool());
    QQuickItem* a = selected->findChild<QQuickItem*>(QStringLiteral("commonCardSurface"));
    QQuickItem* b = other->findChild<QQuickItem*>(QStringLiteral("commonCardSurface"));
    ASSERT_TRUE(a && b);
    // The two surfaces are compared with each other and not with fixed colours, so a change of
    // theme does not break the test.
    EXPECT_NE(a->property("color").value<QColor>(), b->property("color").value<QColor>()) << "the highlight";
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, ListPictures, testing::Values(Layout{400, 2, 1.0}, Layout{1000, 4, 1.0}));

TEST_F(ListScreens, TheGlobalGridHasNoHeadersAndNoFooter) {
  open(1000, 4, 1.0, true);
  EXPECT_EQ(controller->shows(), ProxiesListController::Global);
  EXPECT_TRUE(all(QStringLiteral("proxyGroupHeader:")).empty());
  // Waits out the two seconds of item(), so a band that turned up late would be caught as well.
  EXPECT_FALSE(item(QStringLiteral("proxiesPinnedHeader")));
  // The dot after GLOBAL ends the group name, and the five are the members made in open().
  EXPECT_EQ(all(QStringLiteral("proxyCard:GLOBAL.")).size(), 5u);
}

}  // namespace
}  // namespace qirvo::proxies
