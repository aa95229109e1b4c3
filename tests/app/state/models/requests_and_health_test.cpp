#include <gtest/gtest.h>

#include "app/shell/logging/memory_log_output.h"
#include "app/state/models/requests_notifier.h"
#include "app/state/models/startup_health_check.h"

namespace qirvo::state {
namespace {

using screens::ConnectionInfo;

ConnectionInfo connection(const std::string& id, std::int64_t upload = 0) {
  return ConnectionInfo{}.with(&ConnectionInfo::id, id, &ConnectionInfo::upload, upload);
}

std::vector<std::string> ids(const RequestList& list) {
  std::vector<std::string> out;
  for (const auto& c : *list) out.push_back(c.id);
  return out;
}

class RequestsTest : public ::testing::Test {
 protected:
  RequestsTest() {
    sub_ = c_.listen(requestsProvider, [this](const RequestList*, const RequestList&) { ++notified_; });
    n_ = c_.readNotifier(requestsProvider);
  }
  RequestList list() { return c_.read(requestsProvider); }
  ProviderContainer c_;
  ProviderSubscription sub_;
  std::shared_ptr<RequestsNotifier> n_;
  int notified_ = 0;
};

TEST_F(RequestsTest, UpsertReplacesByIdInPlaceOrAppends) {
  EXPECT_EQ(list()->capacity(), 2000);
  n_->upsert(connection("a"));
  n_->upsert(connection("b"));
  n_->upsert(connection("a", 7));
  EXPECT_EQ(ids(list()), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(list()->operator[](0).upload, 7);
  EXPECT_EQ(notified_, 3);
}

TEST_F(RequestsTest, TheOldestEntryGoesBeyondTwoThousand) {
  for (int i = 0; i < 2001; ++i) n_->upsert(connection(std::to_string(i)));
  const RequestList l = list();
  ASSERT_EQ(l->size(), 2000u);
  EXPECT_EQ(l->front().id, "1");
  EXPECT_EQ(l->back().id, "2000");
}

TEST_F(RequestsTest, UpdateExistingChangesOnlyKnownIds) {
  n_->upsert(connection("a"));
  const int before = notified_;
  n_->updateExisting(connection("zzz", 1));
  EXPECT_EQ(notified_, before);
  EXPECT_EQ(ids(list()), (std::vector<std::string>{"a"}));
  n_->updateExisting(connection("a", 9));
  EXPECT_EQ(notified_, before + 1);
  EXPECT_EQ(list()->operator[](0).upload, 9);
}

TEST_F(RequestsTest, ClearEmptiesTheListAndKeepsTheCapacity) {
  n_->upsert(connection("a"));
  n_->clear();
  EXPECT_EQ(list()->size(), 0u);
  EXPECT_EQ(list()->capacity(), 2000);
  const int before = notified_;
  n_->clear();  // a new list is a change even when both are empty
  EXPECT_EQ(notified_, before + 1);
}

TEST(BoundedListTest, CreationTrimsAndZeroMeansUnbounded) {
  BoundedList<int> capped(2, {1, 2, 3, 4});
  EXPECT_EQ(capped.items().toVector(), (std::vector<int>{3, 4}));
  BoundedList<int> open(0, {1, 2, 3});
  for (int i = 0; i < 100; ++i) open.add(i);
  EXPECT_EQ(open.size(), 103u);
  BoundedList<int> copy = capped.copy();
  copy.add(5);
  EXPECT_EQ(capped.items().toVector(), (std::vector<int>{3, 4}));
  EXPECT_EQ(copy.items().toVector(), (std::vector<int>{4, 5}));
}

int healthLines() {
  int n = 0;
  for (const QString& line : shell::viewerLogBuffer().lines())
    if (line.contains(QStringLiteral("[HEALTH] navigatorKey has no context/state during init"))) ++n;
  return n;
}

TEST(StartupHealthCheckTest, ADetachedNavigatorIsReportedAndLoggedOnce) {
  int preChecks = 0;
  bool attached = false;
  StartupHealthCheck check([&] { return ++preChecks, false; }, {[&] { return attached; }, [] { return false; }});
  const int before = healthLines();
  const StartupHealthReport first = check.run();
  EXPECT_TRUE(first.enabled);
  EXPECT_FALSE(first.navigatorReady);
  EXPECT_EQ(first.problems.toVector(), (std::vector<std::string>{"navigatorKey has no context/state during init"}));
  EXPECT_EQ(healthLines(), before + 1);
  EXPECT_TRUE(check.problemsLogged());

  EXPECT_EQ(check.run(), first);
  EXPECT_EQ(healthLines(), before + 1);
  EXPECT_EQ(preChecks, 2);

  attached = true;
  EXPECT_TRUE(check.run().navigatorReady);
}

TEST(StartupHealthCheckTest, TheStateContextAlsoCounts) {
  StartupHealthCheck check(nullptr, {[] { return false; }, [] { return true; }});
  const StartupHealthReport r = check.run();
  EXPECT_TRUE(r.navigatorReady);
  EXPECT_TRUE(r.problems.empty());
  EXPECT_TRUE(check.problemsLogged());  // the first run counts even without problems
}

}  // namespace
}  // namespace qirvo::state
