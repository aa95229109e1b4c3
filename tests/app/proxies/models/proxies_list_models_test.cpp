// The proxies pages' list models signal only the rows that changed: a changed
// group member, a re-sort as moves, a search as removals and insertions, and
// nothing for delays.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include "app/proxies/models/proxies_list_models.h"
#include "app/state/models/runtime_app_state.h"
#include "tests/app/proxies/proxies_records.h"

namespace qirvo::proxies {
namespace {

// Lets a test push a whole page state, as set() makes the protected-style setState step available
// from outside.
class ListStateNotifier : public state::Notifier<ProxiesListState> {
 public:
  ProxiesListState build() override { return {}; }
  void set(ProxiesListState s) { setState(std::move(s)); }
};
const state::NotifierProvider<ListStateNotifier> listStateNotifier{"listStateNotifier", state::Lifetime::keepAlive};
// The models take a plain provider of the state, so this one forwards whatever the notifier holds.
const state::Provider<ProxiesListState> listState{
    "listState", [](state::Ref& ref) { return ref.watch(listStateNotifier); }, state::Lifetime::keepAlive};

// Records the signals a model emits from the moment of construction. Create it after the model has
// its first rows, so that the counts cover later updates alone.
struct Signals {
  explicit Signals(QAbstractItemModel* m)
      : changed(m, &QAbstractItemModel::dataChanged),
        inserted(m, &QAbstractItemModel::rowsInserted),
        removed(m, &QAbstractItemModel::rowsRemoved),
        moved(m, &QAbstractItemModel::rowsMoved),
        layout(m, &QAbstractItemModel::layoutChanged),
        reset(m, &QAbstractItemModel::modelReset) {}
  // Sums rows, not signals, since one dataChanged can cover a range. Both ends are inclusive: rows
  // 2 to 4 count as 4 - 2 + 1 = 3.
  int changedRows() const {
    int n = 0;
    for (const auto& args : changed) n += args[1].toModelIndex().row() - args[0].toModelIndex().row() + 1;
    return n;
  }
  int any() const {
    return static_cast<int>(changed.size() + inserted.size() + removed.size() + moved.size() + layout.size() + reset.size());
  }
  // The reset spy keeps its count, so a check for resets at the end of a test covers all its
  // steps.
  void clear() {
    changed.clear();
    inserted.clear();
    removed.clear();
    moved.clear();
    layout.clear();
  }
  QSignalSpy changed, inserted, removed, moved, layout, reset;
};

// Members P0, P1 and so on; each index divisible by 1000 is a nested group that currently points
// to P1.
std::vector<Proxy> manyMembers(int n) {
  std::vector<Proxy> out;
  for (int i = 0; i < n; ++i) {
    const bool nested = i % 1000 == 0;
    out.push_back(test::proxy("P" + std::to_string(i), nested ? "Selector" : "Vmess",
                              nested ? std::optional<std::string>("P1") : std::nullopt));
  }
  return out;
}

class ListModels : public ::testing::Test {
 protected:
  ListModels()
      : container(std::vector<state::Override>{state::runtimeAppStateProvider.overrideWith(
            [] { return std::make_shared<state::RuntimeAppState>(state::AppState{}); })}) {}
  // Publishes a completely new state with G in row 0 and Auto in row 1. Nothing tells the models
  // what differs, so they have to find it by comparing old and new rows.
  void show(std::vector<Proxy> members, records::Set<std::string> unfolded = {}) {
    ProxiesListState s;
    s.groups = List<Group>{test::group("G", GroupType::Selector, std::nullopt, std::nullopt, std::move(members)),
                           test::group("Auto", GroupType::URLTest, "P1")};
    s.currentUnfoldSet = std::move(unfolded);
    container.readNotifier(listStateNotifier)->set(std::move(s));
  }
  // Reads the name through the role of the record's first field.
  std::string nameAt(QAbstractItemModel& m, int row) {
    return m.data(m.index(row, 0), state::KeyedListModel::kFirstFieldRole).toString().toStdString();
  }
  state::ProviderContainer container;
};

TEST_F(ListModels, MembersSignalOnlyChangedRowsMovesAndFilters) {
  std::vector<Proxy> members = manyMembers(5000);
  show(members);
  auto model = makeProxyMemberListModel(container, listState, "G");
  // Watches the model's signals and indexes during the whole test and aborts on the first
  // inconsistency, such as a row count that disagrees with the announced insertions.
  QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  ASSERT_EQ(model->rowCount(), 5000);
  Signals s(model.get());

  // These indexes are multiples of 1000, so the rows are nested groups and their current member
  // really changes from P1 to P2.
  for (int i : {0, 2000, 4000}) members[i].now = "P2";  // three nested groups pick another member
  show(members);
  EXPECT_EQ(s.changedRows(), 3);
  EXPECT_EQ(s.inserted.size() + s.removed.size() + s.moved.size() + s.layout.size(), 0);

  s.clear();
  std::vector<Proxy> resorted(members.rbegin(), members.rend());
  show(resorted);
  EXPECT_EQ(s.inserted.size() + s.removed.size() + s.changed.size(), 0) << "a re-sort only moves";
  // Either form of reordering will do: single row moves or one layout change.
  EXPECT_GT(s.moved.size() + s.layout.size(), 0);
  EXPECT_EQ(nameAt(*model, 0), "P4999");

  s.clear();
  std::vector<Proxy> found;
  // The matches keep the order of the reversed list, so that filtering involves no move.
  for (const Proxy& p : resorted)
    if (p.name.find("99") != std::string::npos) found.push_back(p);
  show(found);
  EXPECT_EQ(model->rowCount(), static_cast<int>(found.size()));
  EXPECT_GT(s.removed.size(), 0);
  EXPECT_EQ(s.inserted.size() + s.changed.size(), 0) << "a search only removes";
  s.clear();
  show(resorted);
  EXPECT_EQ(model->rowCount(), 5000);
  EXPECT_GT(s.inserted.size(), 0);
  EXPECT_EQ(s.removed.size() + s.changed.size(), 0) << "clearing it only inserts";
  // A reset would invalidate the indexes that views hold, so none may occur in any step above.
  EXPECT_EQ(s.reset.size(), 0);
}

TEST_F(ListModels, GroupRowsCarryTheirCountAndUnfoldedFlag) {
  show(manyMembers(3));
  auto model = makeProxyGroupListModel(container, listState);
  QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  ASSERT_EQ(model->rowCount(), 2);
  const auto row = model->get(0).value<state::RecordGadget<ProxyGroupRow>>();
  Signals s(model.get());
  show(manyMembers(3), records::Set<std::string>{"Auto"});
  EXPECT_EQ(s.changedRows(), 1) << "unfolding one group changes its row only";
  show(manyMembers(4), records::Set<std::string>{"Auto"});
  // The spies were not cleared in between, so this is the total: one row for unfolding Auto plus
  // one for the count of G going from 3 to 4.
  EXPECT_EQ(s.changedRows(), 2) << "a member more changes the count";
  // Derives the rows directly from the state, independent of the model.
  EXPECT_EQ(proxyGroupRows(container.read(listState))[0].memberCount, 4);
  EXPECT_TRUE(proxyGroupRows(container.read(listState))[1].unfolded);
  (void)row;
}

TEST_F(ListModels, ProvidersOfOneKindFollowOneUpdatedRowAndIgnoreDelays) {
  auto app = container.readNotifier(state::runtimeAppStateProvider);
  const auto provider = test::externalProvider;
  // The Rule provider sits between the two Proxy ones, so b is the third entry of the state but
  // row 1 of the model.
  app->setProviders(List<ExternalProvider>{provider("a", "Proxy", 1), provider("r", "Rule", 1), provider("b", "Proxy", 1)});
  auto model = makeExternalProviderListModel(container, "Proxy");
  QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  ASSERT_EQ(model->rowCount(), 2);
  Signals s(model.get());
  app->updateProvider(provider("b", "Proxy", 9));
  EXPECT_EQ(s.changedRows(), 1);
  s.clear();
  // Delays live in the same app state as the providers, so each call changes what the model's
  // source depends on without touching its rows.
  for (int i = 0; i < 100; ++i) app->setDelay(test::delay("P" + std::to_string(i), "http://t", i + 1));
  app->updateProvider(provider("r", "Rule", 5));
  EXPECT_EQ(s.any(), 0) << "delays and another kind signal nothing";
}

}  // namespace
}  // namespace qirvo::proxies
