/*
 * Loads small QML documents into a real engine and checks what their items show, and how often
 * they signal, while C++ notifiers change the state. A scope ties a container to an engine and
 * exposes providers by name; an item then names a provider and, if it wants less than the whole
 * state, a selection. QML types are registered before a document is created, and providers are
 * exposed before the items that name them. The later tests share one document with five items on
 * one provider and compare signal counts before and after a change.
 */
#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <gtest/gtest.h>

#include "app/state/enums/core_enums.h"
#include "app/state/enums/other_enums.h"
#include "app/state/enums/state_enums.h"
#include "app/state/provider/provider_bridge.h"
#include "app/state/records/record.h"

namespace qirvo::state {
namespace {

struct Badge {
  std::string label = "idle";
  std::int64_t count = 0;
  QIRVO_RECORD(Badge, label, count)
};

class BadgeNotifier : public Notifier<Badge> {
 public:
  Badge build() override { return Badge{}; }
  void set(Badge b) { setState(std::move(b)); }
};
const NotifierProvider<BadgeNotifier> badgeProvider{"badgeProvider"};  // auto-dispose

TEST(ProviderBridge, QmlItemFollowsTheValueAndReleasesTheProvider) {
  registerProviderQmlTypes();
  ProviderContainer c;
  // Declared after the container, so it is destroyed first, while the container given to its scope
  // still exists.
  QQmlEngine engine;
  auto* scope = new ProviderScope(c, engine);
  scope->expose(badgeProvider);

  QQmlComponent component(&engine);
  // The text binding tests the value first, so a missing value yields "none" instead of an error
  // on reading its label.
  component.setData(R"(
    import QtQuick
    import Qirvo.State
    Item {
      ProviderValue { id: badge; provider: "badgeProvider" }
      property string text: badge.value ? badge.value.label + " " + badge.value.count : "none"
    })",
                    QUrl());
  std::unique_ptr<QObject> item(component.create());
  ASSERT_TRUE(item) << component.errorString().toStdString();
  EXPECT_EQ(item->property("text").toString(), "idle 0");

  // The binding has followed by the time the setter returns; no event loop turn is needed for
  // updates, only for disposal.
  c.readNotifier(badgeProvider)->set(Badge{.label = "busy", .count = 3});
  EXPECT_EQ(item->property("text").toString(), "busy 3");

  // An unused auto-dispose state is discarded at the end of an event-loop turn, so this turn gives
  // the discard its chance and shows that the item prevents it.
  QCoreApplication::processEvents();
  EXPECT_TRUE(c.exists(badgeProvider)) << "the item listens";
  // Destroying the item ends its listening, but the state stays until the next events are
  // processed.
  item.reset();
  QCoreApplication::processEvents();
  EXPECT_FALSE(c.exists(badgeProvider)) << "released with the item";
}

TEST(ProviderBridge, QmlSeesEnumerationsAsEnums) {
  registerProviderQmlTypes();
  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData(R"(
    import QtQml
    import Qirvo.State
    QtObject {
      property var laptop: Enums.ViewMode.laptop
      property var direct: Enums.Mode.direct
      property var lastMethod: Enums.ActionMethod.getCurrentProfileName
      property var missing: Enums.ViewMode.tablet
    })",
                    QUrl());
  std::unique_ptr<QObject> object(component.create());
  ASSERT_TRUE(object) << component.errorString().toStdString();
  // Known names arrive as their integer values. A name that the enumeration lacks reads as
  // undefined in QML, which comes back here as an invalid QVariant.
  EXPECT_EQ(object->property("laptop").toInt(), 1);
  EXPECT_EQ(object->property("direct").toInt(), 2);
  EXPECT_EQ(object->property("lastMethod").toInt(), 42);
  EXPECT_FALSE(object->property("missing").isValid());
}

// A state that, like the runtime state, is replaced whole on every traffic
// sample.
struct Sample {
  std::int64_t up = 0;
  std::int64_t down = 0;
  QIRVO_RECORD(Sample, up, down)
};
// Mixes an enumeration, a nested record, an optional and a list, so that the tests cover how each
// kind of field is converted for QML.
struct Dash {
  VpnPhase phase = VpnPhase::stopped;
  Sample total;
  std::optional<std::string> localIp;
  records::List<Sample> samples;
  QIRVO_RECORD(Dash, phase, total, localIp, samples)
};

class DashNotifier : public Notifier<Dash> {
 public:
  Dash build() override { return Dash{}; }
  void addSample(Sample s) {
    // Copies the list, appends and stores a new one, so the whole state becomes unequal to the old
    // one while its other fields stay equal.
    std::vector<Sample> next = state().samples.toVector();
    next.push_back(s);
    setState(state().with(&Dash::samples, records::List<Sample>(std::move(next))));
  }
  void setPhase(VpnPhase p) { setState(state().with(&Dash::phase, p)); }
  void setTotal(Sample t) { setState(state().with(&Dash::total, t)); }
  void setLocalIp(std::optional<std::string> ip) { setState(state().with(&Dash::localIp, std::move(ip))); }
};
const NotifierProvider<DashNotifier> dashProvider{"dashProvider"};

// Folds the phases into two results, so a phase change such as stopped to starting leaves the
// result at false.
bool isRunning(const Dash& d) { return d.phase == VpnPhase::running; }

// One item per selection, each counting the changes it was told of.
class DashItems : public testing::Test {
 protected:
  void SetUp() override {
    registerProviderQmlTypes();
    auto* scope = new ProviderScope(c, engine);
    scope->expose(dashProvider);
    // The same provider again, now with a named function: "running" can be selected like a field
    // although the record has no such field.
    scope->expose(dashProvider, "running", isRunning);
    QQmlComponent component(&engine);
    // The alias lets a test change the first item's selection through the root object. Each
    // handler counts its own item's signals, and the first binding may already have signalled, so
    // tests compare differences instead of absolute counts.
    component.setData(R"(
      import QtQuick
      import Qirvo.State
      Item {
        property int phaseChanges: 0
        property int totalChanges: 0
        property int ipChanges: 0
        property int runningChanges: 0
        property int wholeChanges: 0
        property alias select: phase.select
        ProviderValue { id: phase; provider: "dashProvider"; select: "phase"; onValueChanged: ++phaseChanges }
        ProviderValue { id: total; provider: "dashProvider"; select: "total"; onValueChanged: ++totalChanges }
        ProviderValue { id: ip; provider: "dashProvider"; select: "localIp"; onValueChanged: ++ipChanges }
        ProviderValue { id: running; provider: "dashProvider"; select: "running"; onValueChanged: ++runningChanges }
        ProviderValue { id: whole; provider: "dashProvider"; onValueChanged: ++wholeChanges }
        property var phaseValue: phase.value
        property string totalText: total.value.up + "/" + total.value.down
        property string totalType: typeof total.value.up
        property var ipValue: ip.value
        property var runningValue: running.value
        property int wholeSamples: whole.value.samples.length
      })",
                      QUrl());
    item.reset(component.create());
    // A fatal failure here makes the framework skip the test body, which would otherwise use a
    // null item.
    ASSERT_TRUE(item) << component.errorString().toStdString();
  }
  int changes(const char* name) const { return item->property(name).toInt(); }
  // The items listen to the provider, which keeps this auto-dispose notifier alive between calls.
  DashNotifier& dash() { return *c.readNotifier(dashProvider); }

  // Members are destroyed in reverse order: the item, then the engine, then the container they
  // both depend on.
  ProviderContainer c;
  QQmlEngine engine;
  std::unique_ptr<QObject> item;
};

TEST_F(DashItems, ASampleReachesOnlyTheWholeValue) {
  const int phase = changes("phaseChanges"), total = changes("totalChanges"), ip = changes("ipChanges"),
            running = changes("runningChanges"), whole = changes("wholeChanges");
  // Two samples mean two new states. Only the item without a selection sees them, so its count
  // rises by 2 while the four selected values compare equal and stay silent.
  dash().addSample({.up = 1, .down = 2});
  dash().addSample({.up = 3, .down = 4});
  EXPECT_EQ(changes("phaseChanges"), phase);
  EXPECT_EQ(changes("totalChanges"), total);
  EXPECT_EQ(changes("ipChanges"), ip);
  EXPECT_EQ(changes("runningChanges"), running);
  EXPECT_EQ(changes("wholeChanges"), whole + 2);
  EXPECT_EQ(item->property("wholeSamples").toInt(), 2);
}

TEST_F(DashItems, AFieldNotifiesWhenItChangesAndOnlyThen) {
  EXPECT_EQ(item->property("phaseValue").toString(), "stopped") << "an enum as its name";
  EXPECT_EQ(item->property("totalText").toString(), "0/0");
  EXPECT_EQ(item->property("totalType").toString(), "number") << "a record as its typed gadget";
  EXPECT_FALSE(item->property("ipValue").isValid()) << "an absent value reads as undefined";

  const int phase = changes("phaseChanges"), total = changes("totalChanges");
  dash().setTotal({.up = 5, .down = 6});
  EXPECT_EQ(changes("totalChanges"), total + 1);
  EXPECT_EQ(item->property("totalText").toString(), "5/6");
  EXPECT_EQ(changes("phaseChanges"), phase) << "another field changed";

  dash().setPhase(VpnPhase::starting);
  EXPECT_EQ(changes("phaseChanges"), phase + 1);
  EXPECT_EQ(item->property("phaseValue").toString(), "starting");
  EXPECT_EQ(changes("totalChanges"), total + 1);

  const int ip = changes("ipChanges");
  // Gaining a value and losing it again are both changes, so the count ends 2 higher and the value
  // is undefined once more.
  dash().setLocalIp("10.0.0.2");
  EXPECT_EQ(changes("ipChanges"), ip + 1);
  EXPECT_EQ(item->property("ipValue").toString(), "10.0.0.2");
  dash().setLocalIp(std::nullopt);
  EXPECT_EQ(changes("ipChanges"), ip + 2);
  EXPECT_FALSE(item->property("ipValue").isValid());
}

TEST_F(DashItems, ADerivedValueNotifiesOnlyWhenItsResultChanges) {
  EXPECT_EQ(item->property("runningValue"), QVariant(false));
  const int running = changes("runningChanges");
  dash().setPhase(VpnPhase::starting);
  EXPECT_EQ(changes("runningChanges"), running) << "its source changed, the result did not";
  dash().setPhase(VpnPhase::running);
  EXPECT_EQ(changes("runningChanges"), running + 1);
  EXPECT_EQ(item->property("runningValue"), QVariant(true));
  // The phase is still running after this sample, so the result stays true. Stopping then turns it
  // false, which makes the second and last signal.
  dash().addSample({.up = 1, .down = 1});
  dash().setPhase(VpnPhase::stopping);
  EXPECT_EQ(changes("runningChanges"), running + 2);
  EXPECT_EQ(item->property("runningValue"), QVariant(false));
}

TEST_F(DashItems, AnotherSelectionRebindsAndAnUnknownOneShowsNothing) {
  // The property keeps its old name but now shows the total, which arrives as a gadget wrapping
  // the default record.
  item->setProperty("select", "total");
  EXPECT_EQ(item->property("phaseValue").value<RecordGadget<Sample>>().record(), Sample{}) << "now the total";
  item->setProperty("select", "nothing");
  EXPECT_FALSE(item->property("phaseValue").isValid()) << "no value left from the binding before";
  // A real phase change must not revive the first selection after the item has left it.
  dash().setPhase(VpnPhase::running);
  EXPECT_FALSE(item->property("phaseValue").isValid());
}

}  // namespace
}  // namespace qirvo::state
