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
  QQmlEngine engine;
  auto* scope = new ProviderScope(c, engine);
  scope->expose(badgeProvider);

  QQmlComponent component(&engine);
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

  c.readNotifier(badgeProvider)->set(Badge{.label = "busy", .count = 3});
  EXPECT_EQ(item->property("text").toString(), "busy 3");

  QCoreApplication::processEvents();
  EXPECT_TRUE(c.exists(badgeProvider)) << "the item listens";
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
  EXPECT_EQ(object->property("laptop").toInt(), 1);
  EXPECT_EQ(object->property("direct").toInt(), 2);
  EXPECT_EQ(object->property("lastMethod").toInt(), 42);
  EXPECT_FALSE(object->property("missing").isValid());
}

}  // namespace
}  // namespace qirvo::state
