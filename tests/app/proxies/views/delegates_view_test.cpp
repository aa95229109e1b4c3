// The delegates of the proxies pages' list models as drawn under Xvfb: group
// headers with the proxy each group uses, members with their delay badges and
// the highlight of the one in use, providers of one kind. Delays and choices
// reach the delegates from their own providers, never as row changes.
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include "app/proxies/delay/delay_label.h"
#include "app/proxies/models/proxies_list_models.h"
#include "app/proxies/qml/proxy_delegate_views.h"
#include "app/state/derived/proxy_view_providers.h"
#include "app/state/provider/provider_bridge.h"
#include "app/ui/quick_setup.h"
#include "tests/app/proxies/proxies_records.h"
#include "tests/app/state/derived/settings_fixture.h"
#include "tests/support/screenshot.h"

// Draws the delegates of three list models in a real window and finds their parts by object name.
// The fixture fills the runtime state, builds the models on a provider container and hands them to
// a host QML file that records taps. Tests then change the runtime state, the list state or the
// stored selection, and wait for the drawn items to follow. Spies on dataChanged tell an update
// that came through a row from one that reached a delegate by its own provider. The last test
// drives a ProxyDelayBadge directly, without its QML.
Q_IMPORT_QML_PLUGIN(Qirvo_UiPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_ProxiesPlugin)

namespace qirvo::proxies {
namespace {

using Value = std::optional<std::int64_t>;

// Stands in for the page's list state: it starts empty and takes whatever a test passes to set.
// The models are built on the listState provider below, which watches this notifier, so each new
// state reaches them as a provider change.
class ListStateNotifier : public state::Notifier<ProxiesListState> {
 public:
  ProxiesListState build() override { return {}; }
  void set(ProxiesListState s) { setState(std::move(s)); }
};
const state::NotifierProvider<ListStateNotifier> listStateNotifier{"delegatesListState", state::Lifetime::keepAlive};
const state::Provider<ProxiesListState> listState{
    "delegatesListStateView", [](state::Ref& ref) { return ref.watch(listStateNotifier); }, state::Lifetime::keepAlive};

ExternalProvider provider(std::string name, std::string type, std::int64_t count, bool updating) {
  ExternalProvider p = test::externalProvider(std::move(name), std::move(type), count);
  p.isUpdating = updating;
  return p;
}

// Searches depth first through the visual children and returns the first match, or null. Hidden
// items are found as well, so a hit says nothing about visibility; that is what shown() adds.
QQuickItem* findItem(QQuickItem* item, const QString& name) {
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = findItem(child, name)) return found;
  return nullptr;
}

class DelegateScreens : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "ui tests run on the test display";
    ui::prepareQuickUi();
    engine.addImportPath(QStringLiteral("qrc:/"));
    // The scope ties the container to the engine before any QML is loaded, so that it is in place
    // when the delegates are created.
    new state::ProviderScope(c, engine);

    // Both G and Auto get these five members, which lets a later test show the same cards as
    // members of either group. The groups cover three cases: a selector with a current proxy, an
    // automatic group with one, and a group without any.
    const List<Proxy> members{test::proxy("P0", "Vmess"),  test::proxy("P1", "Vmess"), test::proxy("P2", "Trojan"),
                              test::proxy("P3", "Vmess"),  test::proxy("DIRECT", "Direct")};
    const List<Group> groups{test::group("G", GroupType::Selector, "P1", std::nullopt, members.toVector()),
                             test::group("Auto", GroupType::URLTest, "P3", std::nullopt, members.toVector()),
                             test::group("🇯🇵 Japan", GroupType::Selector, std::nullopt, std::nullopt,
                                         {test::proxy("JP1", "Vmess")})};
    runtime()->setGroups(groups);
    runtime()->setProviders(List<ExternalProvider>{provider("remote", "Proxy", 12, false), provider("rules", "Rule", 3, false),
                                                   provider("local", "Proxy", 0, true)});
    ProxiesListState s;
    s.groups = groups;
    // Only G starts unfolded, so its arrow is expected turned and Auto's is not.
    s.currentUnfoldSet = {"G"};
    c.readNotifier(listStateNotifier)->set(s);

    groupModel = makeProxyGroupListModel(c, listState);
    memberModel = makeProxyMemberListModel(c, listState, "G");
    // The model is limited to the kind "Proxy": of the three providers set above, "remote" and
    // "local" become rows.
    providerModel = makeExternalProviderListModel(c, "Proxy");

    view = std::make_unique<QQuickView>(&engine, nullptr);
    // The view receives plain pointers; the models stay owned by the fixture and must outlive the
    // view.
    view->setInitialProperties({{"groups", QVariant::fromValue<QObject*>(groupModel.get())},
                                {"members", QVariant::fromValue<QObject*>(memberModel.get())},
                                {"providers", QVariant::fromValue<QObject*>(providerModel.get())}});
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setSource(QUrl::fromLocalFile(QStringLiteral(QIRVO_PROXIES_TEST_QML "/ProxiesDelegatesHost.qml")));
    // A QML file that fails to load leaves no root object, so the first load error is printed here
    // instead of a crash further down.
    ASSERT_TRUE(view->rootObject()) << view->errors().value(0).toString().toStdString();
    view->resize(940, 560);
    view->show();
    // Clicks and screenshots need a window that is really on the display, so every test starts
    // after exposure.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  }
  void TearDown() override {
    // The view goes first because its QML still points at the models. The models follow while the
    // container they were made from is alive.
    view.reset();
    groupModel.reset();
    memberModel.reset();
    providerModel.reset();
  }

  std::shared_ptr<state::RuntimeAppState> runtime() { return c.readNotifier(state::runtimeAppStateProvider); }
  // Polls for up to two seconds, since delegates may appear some time after the view is shown. A
  // miss is recorded as a failure and null is returned, so callers must still check the pointer or
  // use a helper that does.
  QQuickItem* item(const QString& name, QQuickItem* within = nullptr) {
    QQuickItem* found = nullptr;
    if (!QTest::qWaitFor([&] { return (found = findItem(within ? within : view->rootObject(), name)) != nullptr; },
                         2000))
      ADD_FAILURE() << "no item " << name.toStdString();
    return found;
  }
  // Searches in two steps because part names such as "groupName" repeat in every delegate; a
  // search from the root would stop at the first one.
  QQuickItem* in(const QString& delegate, const QString& part) {
    QQuickItem* d = item(delegate);
    return d ? item(part, d) : nullptr;
  }
  // The placeholder text lets a comparison fail readably when the part is not found, where reading
  // the property would dereference null.
  QString text(const QString& delegate, const QString& part) {
    QQuickItem* i = in(delegate, part);
    return i ? i->property("text").toString() : QStringLiteral("<missing>");
  }
  // A part that cannot be found adds a failure through item(), so expecting false here also
  // demands that the hidden part exists. isVisible is the effective state: a hidden parent makes
  // its children hidden too.
  bool shown(const QString& delegate, const QString& part) {
    QQuickItem* i = in(delegate, part);
    return i && i->isVisible();
  }
  // A negative x stands for the centre of the target. The point is given in the target's
  // coordinates and mapped to the scene, because the click is sent to the window. The assertion
  // leaves only this helper, not the calling test.
  void click(QQuickItem* target, QPointF at = {-1, -1}) {
    ASSERT_TRUE(target);
    if (at.x() < 0) at = QPointF(target->width() / 2, target->height() / 2);
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, target->mapToScene(at).toPoint());
  }
  QStringList taps() { return view->rootObject()->property("taps").toStringList(); }

  // Member order matters: destruction runs backwards, so the container outlives the engine, the
  // models and the view, and the reference below is bound to an existing object.
  qirvo::test::SettingsContainer settings;
  state::ProviderContainer& c = settings.container;
  QQmlEngine engine;
  std::unique_ptr<ProxyGroupListModel> groupModel;
  std::unique_ptr<ProxyMemberListModel> memberModel;
  std::unique_ptr<ExternalProviderListModel> providerModel;
  std::unique_ptr<QQuickView> view;
};

TEST_F(DelegateScreens, GroupHeadersShowTheProxyInUseAndAskToToggleOrReveal) {
  qirvo::test::KeepOnFailure keep(qirvo::test::nextFrame(*view), "proxies-groups");
  EXPECT_EQ(text("proxyGroup_G", "groupName"), "G");
  EXPECT_EQ(text("proxyGroup_G", "groupChoiceText"), "P1") << "a selector without a stored choice: its now";
  EXPECT_EQ(text("proxyGroup_Auto", "groupChoiceText"), "P3");
  EXPECT_FALSE(shown("proxyGroup_🇯🇵 Japan", "groupChoiceChip")) << "no proxy in use: no chip";
  // The name carries markup that selects the emoji font for the flag; as plain text the markup
  // itself would be visible.
  EXPECT_NE(in("proxyGroup_🇯🇵 Japan", "groupName")->property("textFormat").toInt(), Qt::PlainText);
  EXPECT_TRUE(text("proxyGroup_🇯🇵 Japan", "groupName").contains("Twemoji")) << "the flag drawn in the emoji font";
  EXPECT_DOUBLE_EQ(in("proxyGroup_G", "groupExpandArrow")->rotation(), 180) << "unfolded from the start: turned";
  EXPECT_DOUBLE_EQ(in("proxyGroup_Auto", "groupExpandArrow")->rotation(), 0);

  // A stored choice reaches the header by its own provider: no row changes.
  QSignalSpy rowChanges(groupModel.get(), &QAbstractItemModel::dataChanged);
  auto store = c.readNotifier(state::proxySelectionStoreProvider);
  store->setSelected("G", "P2");
  store->setSelected("Auto", "P0");  // an automatic group keeps showing its now
  // Both choices are stored before this wait. Once G shows P2, the checks below confirm that
  // Auto's text stayed and that neither header was updated through its row.
  ASSERT_TRUE(QTest::qWaitFor([&] { return text("proxyGroup_G", "groupChoiceText") == "P2"; }, 2000));
  EXPECT_EQ(text("proxyGroup_Auto", "groupChoiceText"), "P3");
  EXPECT_EQ(rowChanges.count(), 0);

  // The point near the corner hits the card itself, away from its chip and button. The exact list
  // of taps also proves that a click on the chip or the button does not reach the card as a second
  // toggle.
  click(in("proxyGroup_G", "proxyGroupCard"), {10, 10});
  click(in("proxyGroup_G", "groupChoiceChip"));
  click(in("proxyGroup_Auto", "groupExpandButton"));
  EXPECT_EQ(taps(), (QStringList{"toggle:G", "reveal:G", "toggle:Auto"}));

  // Folding is row data: the arrow turns back.
  ProxiesListState s = c.read(listState);
  // Swapping the unfolded group flips the flag of two rows, G and Auto, and leaves the third
  // alone.
  s.currentUnfoldSet = {"Auto"};
  c.readNotifier(listStateNotifier)->set(s);
  // The arrow may take several frames to turn, so the test waits for its final angle.
  EXPECT_TRUE(QTest::qWaitFor([&] { return in("proxyGroup_G", "groupExpandArrow")->rotation() == 0; }, 2000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return in("proxyGroup_Auto", "groupExpandArrow")->rotation() == 180; }, 2000));
  int changedRows = 0;
  // A range includes both of its ends. One signal for rows 0 to 1 counts 1 - 0 + 1 = 2, and two
  // signals for one row each count 1 + 1 = 2, so the sum does not depend on how the model groups
  // its changes.
  for (const QList<QVariant>& range : rowChanges)
    changedRows += range[1].toModelIndex().row() - range[0].toModelIndex().row() + 1;
  EXPECT_EQ(changedRows, 2) << "the two groups whose flag flipped";
}

TEST_F(DelegateScreens, MemberBadgesFollowTheirDelaysWithoutRowChanges) {
  QSignalSpy rowChanges(memberModel.get(), &QAbstractItemModel::dataChanged);
  // Delays are stored per proxy and URL. The cards show the result for the resolved default URL,
  // so the cases below must write to exactly that one.
  const std::string url = c.read(state::getRealTestUrlProvider(std::nullopt));
  ASSERT_FALSE(url.empty());
  EXPECT_TRUE(shown("proxyMember_P0", "delayIcon")) << "no result yet";
  EXPECT_EQ(text("proxyMember_P0", "delayIcon"), "network_check");

  struct Case {
    const char* proxy;
    Value value;
    const char* part;  // the one piece of the label shown
    QString text;
  };
  // The order counts: P0 keeps its 0 to the end, where the check after the loop relies on it, and
  // P1 goes from 120 back to no result. P3 and DIRECT share the value -1 but differ in text.
  const std::vector<Case> cases{
      {"P0", 0, "delayProgress", {}},
      {"P1", 120, "delayText", "120 ms"},
      {"P2", 599, "delayText", "599 ms"},
      {"P2", 600, "delayText", "600 ms"},
      {"P3", -1, "delayText", "Timeout"},
      {"DIRECT", -1, "delayText", "-"},
      {"P1", std::nullopt, "delayIcon", "network_check"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.proxy) + " " + (k.value ? std::to_string(*k.value) : "none"));
    runtime()->setDelay({k.proxy, url, k.value});
    const QString member = QStringLiteral("proxyMember_") + k.proxy;
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(member, k.part); }, 2000));
    for (const char* other : {"delayIcon", "delayProgress", "delayText"}) {
      if (std::string(other) != k.part) {
        EXPECT_FALSE(shown(member, other)) << other;
      }
    }
    // A case written with {} holds a null string, which means that its part has no text to
    // compare.
    if (!k.text.isNull()) {
      EXPECT_EQ(text(member, k.part), k.text);
    }
    // Only positive delays are compared by colour. A timeout has none, so the optional colour
    // would be empty there and must not be dereferenced.
    if (k.value && *k.value > 0) {
      const auto content = proxyDelayLabel(k.value, k.proxy, false);
      EXPECT_EQ(in(member, "delayText")->property("color").value<QColor>(), *content.color);
    }
  }
  // Another URL's result is not this card's.
  runtime()->setDelay({"P0", "http://other.test", 33});
  // An update that must not happen gives nothing to wait for, so a short fixed pause lets a wrong
  // one arrive. P0 must still show the progress from its 0, not 33.
  QTest::qWait(50);
  EXPECT_TRUE(shown("proxyMember_P0", "delayProgress"));
  EXPECT_EQ(rowChanges.count(), 0) << "a delay is no row data";
  qirvo::test::KeepOnFailure keep(qirvo::test::nextFrame(*view), "proxies-members");
}

TEST_F(DelegateScreens, TheMemberInUseIsHighlightedAndATapOnItTests) {
  QQuickItem* current = in("proxyMember_P1", "proxyMemberCard");
  QQuickItem* other = in("proxyMember_P2", "proxyMemberCard");
  ASSERT_TRUE(current && other);
  EXPECT_TRUE(current->property("selected").toBool());
  EXPECT_FALSE(other->property("selected").toBool());
  EXPECT_FALSE(shown("proxyMember_P1", "memberFixedMarker")) << "a selector has no fixed marker";

  click(current, {10, 10});
  click(other, {10, 10});
  click(in("proxyMember_P2", "memberDelayArea"));
  // Three clicks give three entries: the current card asks for a test, the other for a selection,
  // and the delay area for its own action without also selecting P2.
  EXPECT_EQ(taps(), (QStringList{"test:P1", "select:P2", "delay:P2"}));

  // The same members shown for an automatic group: its now is in use, the
  // stored choice carries the marker.
  c.readNotifier(state::proxySelectionStoreProvider)->setSelected("Auto", "P2");
  // The model still lists G's members; only the host's group name and type change. This works
  // because Auto was given the same members.
  view->rootObject()->setProperty("membersGroupType", "URLTest");
  view->rootObject()->setProperty("membersGroup", "Auto");
  ASSERT_TRUE(QTest::qWaitFor([&] { return in("proxyMember_P3", "proxyMemberCard")->property("selected").toBool(); },
                              2000));
  EXPECT_FALSE(current->property("selected").toBool());
  // Auto's now is P3 and its stored choice is P2, so the highlight and the marker must sit on
  // different cards.
  EXPECT_TRUE(shown("proxyMember_P2", "memberFixedMarker"));
  EXPECT_FALSE(shown("proxyMember_P3", "memberFixedMarker"));
  view->rootObject()->setProperty("membersGroupType", "Selector");
  EXPECT_FALSE(shown("proxyMember_P2", "memberFixedMarker")) << "only URLTest and Fallback fix a member";
}

TEST_F(DelegateScreens, ProviderRowsShowOneKindWithEntriesAndTheUpdateRing) {
  EXPECT_EQ(providerModel->rowCount(), 2);
  EXPECT_TRUE(item("externalProvider_remote"));
  EXPECT_TRUE(item("externalProvider_local"));
  // Uses the bare search on purpose: item() would wait two seconds and record the expected absence
  // as a failure.
  EXPECT_EQ(findItem(view->rootObject(), "externalProvider_rules"), nullptr) << "a rule provider is another kind";
  EXPECT_EQ(text("externalProvider_remote", "providerEntries"), "12 entries");
  EXPECT_FALSE(shown("externalProvider_local", "providerEntries")) << "no count: no line";
  EXPECT_TRUE(shown("externalProvider_local", "providerUpdating"));
  EXPECT_FALSE(shown("externalProvider_remote", "providerUpdating"));

  QSignalSpy rowChanges(providerModel.get(), &QAbstractItemModel::dataChanged);
  // Count and updating flag change in one record, 12 to 13 and false to true. The delegate must
  // show both, and the model must report them in a single signal.
  runtime()->updateProvider(provider("remote", "Proxy", 13, true));
  ASSERT_TRUE(QTest::qWaitFor([&] { return text("externalProvider_remote", "providerEntries") == "13 entries"; }, 2000));
  EXPECT_TRUE(shown("externalProvider_remote", "providerUpdating"));
  EXPECT_EQ(rowChanges.count(), 1);
}

TEST_F(DelegateScreens, ABadgeRebindsWhenItsProxyOrUrlChangesAndFollowsTheTheme) {
  const std::string url = c.read(state::getRealTestUrlProvider(std::nullopt));
  // P0 has two results under different URLs, 80 and 700, so the badge's text reveals which URL it
  // reads.
  runtime()->setDelay({"P0", url, 80});
  runtime()->setDelay({"P0", "http://group.test", 700});
  runtime()->setDelay({"P1", url, -1});
  ProxyDelayBadge badge(c);
  badge.setProxyName("P0");
  // QML calls this once an object's initial properties are set. The badge is created in C++ here,
  // so the test makes the call itself, after the name is set.
  badge.componentComplete();
  QSignalSpy changed(&badge, &ProxyDelayBadge::changed);
  EXPECT_EQ(badge.value(), QVariant::fromValue<qlonglong>(80)) << "no URL: the settings' test URL";
  EXPECT_EQ(badge.kind(), ProxyDelayBadge::Text);

  badge.setTestUrl("http://group.test");
  EXPECT_EQ(badge.text(), "700 ms");
  EXPECT_EQ(badge.color(), *proxyDelayLabel(700, "P0", false).color);
  // The delay stays at 700 while the theme changes; the colour alone must be worked out again.
  badge.setDark(true);
  EXPECT_EQ(badge.color(), *proxyDelayLabel(700, "P0", true).color);

  badge.setTestUrl("");
  badge.setProxyName("P1");
  // P1 has the single result -1, which gives a text but no colour.
  EXPECT_EQ(badge.text(), "Timeout");
  EXPECT_FALSE(badge.hasColor());
  badge.setProxyName("nobody");
  // No delay was ever stored for this name, so the value is an invalid QVariant and the badge
  // falls back to its icon.
  EXPECT_FALSE(badge.value().isValid());
  EXPECT_EQ(badge.kind(), ProxyDelayBadge::Icon);
  // The count is taken after the switch to "nobody". Any later signal would mean that the badge
  // still listens to a proxy it has left.
  const int before = static_cast<int>(changed.count());
  runtime()->setDelay({"P0", url, 81});  // not this badge's proxy any more
  EXPECT_EQ(changed.count(), before);
}

}  // namespace
}  // namespace qirvo::proxies
