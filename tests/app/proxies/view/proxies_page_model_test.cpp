// The proxies page and its TV form: one Update at a time whose outcome is
// told (a run that stopped early is a failure), the More menu and the test
// button following what the core reports, and the TV decisions (the chosen
// index kept inside the list, the arrow keys, the strip's scroll).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <deque>

#include "app/config/apply/config_apply_service.h"
#include "app/shell/registry/registry_config.h"
#include "app/proxies/view/proxies_page_model.h"
#include "app/state/async/completer.h"
#include "app/state/derived/group_providers.h"
#include "app/state/derived/view_providers.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/models/view_states.h"
#include "app/ui/ports/user_interface_context.h"
#include "tests/app/proxies/proxies_records.h"
#include "tests/support/async_probe.h"
#include "tests/support/fake_ui.h"

namespace qirvo::proxies {
namespace {

using qirvo::test::spinUntil;

// Each run waits until the test ends it: true, false, or a raised error.
class FakeApply final : public config::ConfigApplyService {
 public:
  // Records the flags and queues its gate before it first waits. A QCoro task starts at once, so a
  // test can count the runs right after asking for an Update.
  QCoro::Task<bool> applyConfig(config::ApplyConfigFlags flags) override {
    runs.push_back(flags);
    // Shared between the queue and the suspended run, so the gate outlives its removal from the
    // queue in finish().
    auto gate = std::make_shared<async::Completer<int>>();
    gates.push_back(gate);
    const int outcome = co_await gate->future();
    // The error is raised inside the task and reaches whoever awaits it. This is how a refused run
    // differs from one that returns false.
    if (outcome < 0) throw std::runtime_error("push refused");
    co_return outcome == 1;
  }
  QCoro::Task<bool> run(config::ApplyRunOptions) override { co_return false; }
  // 1: done, 0: stopped early, -1: raised.
  void finish(int outcome) {
    // Ends the oldest waiting run. A run must be waiting, because front() on an empty queue is
    // undefined.
    auto gate = gates.front();
    gates.pop_front();
    gate->complete(outcome);
    // Lets the code awaiting the run carry on before the test goes further.
    QCoreApplication::processEvents();
  }
  std::vector<config::ApplyConfigFlags> runs;
  std::deque<std::shared_ptr<async::Completer<int>>> gates;
};

// Feeds the groups the TV model shows, through the overridden provider. The page model's
// hasGroups() follows the runtime app state instead, so its tests set groups there.
class GroupsNotifier : public state::Notifier<state::GroupsState> {
 public:
  state::GroupsState build() override { return {}; }
  void set(std::vector<Group> groups) { setState(state::GroupsState{List<Group>(std::move(groups))}); }
};
const state::NotifierProvider<GroupsNotifier> groupsNotifier{"testTvGroups", state::Lifetime::keepAlive};

// Names run from G0, so the name of the chosen group tells its index: index 3 is G3, the fourth
// group.
std::vector<Group> groups(int n) {
  std::vector<Group> out;
  for (int i = 0; i < n; ++i) out.push_back(test::group("G" + std::to_string(i), GroupType::Selector, "P", std::nullopt, {test::proxy("P")}));
  return out;
}

class ProxiesPage : public ::testing::Test {
 protected:
  ProxiesPage()
      : container(std::vector<state::Override>{
            state::runtimeAppStateProvider.overrideWith(
                [] { return std::make_shared<state::RuntimeAppState>(state::AppState{}); }),
            state::currentGroupsStateProvider.overrideWith([](state::Ref& ref) { return ref.watch(groupsNotifier); }),
            ui::dialogPresenterProvider.overrideWithValue(presenter),
            config::configApplyServiceProvider.overrideWithValue(std::shared_ptr<config::ConfigApplyService>(apply))}) {}

  std::shared_ptr<qirvo::test::RecordingDialogPresenter> presenter =
      std::make_shared<qirvo::test::RecordingDialogPresenter>();
  std::shared_ptr<FakeApply> apply = std::make_shared<FakeApply>();
  // Must stay below `presenter` and `apply`: members are initialised in the order they are
  // declared, and the container's overrides copy both pointers.
  state::ProviderContainer container;
};

TEST_F(ProxiesPage, UpdateTwiceWhileRunningStartsOneForcedRunAndTellsItsOutcome) {
  struct Row {
    int outcome;
    const char* message;
  };
  for (const Row& row : {Row{1, "Update Success"}, Row{0, "Update failed, please try again later"},
                         Row{-1, "Update failed, please try again later"}}) {
    SCOPED_TRACE(row.outcome);
    // Each row gets a new page, but the container, the fake service and the presenter are shared,
    // so the earlier runs and messages are cleared first.
    ProxiesPageModel page(container);
    apply->runs.clear();
    presenter->messages.clear();
    page.refreshSubscription();
    page.refreshSubscription();
    ASSERT_EQ(apply->runs.size(), 1u) << "a second Update while one runs starts nothing";
    EXPECT_TRUE(apply->runs[0].forceUpdate);
    EXPECT_FALSE(apply->runs[0].silence);
    EXPECT_TRUE(page.isUpdating());
    apply->finish(row.outcome);
    // The busy flag falls only after the outcome has travelled back through the awaiting code, so
    // the test waits for it and does not assume it happens at once.
    ASSERT_TRUE(spinUntil([&] { return !page.isUpdating(); }));
    // The whole list is compared, so a second message, for instance from the ignored Update, would
    // fail too. A run that stopped early and one that raised an error read the same to the user.
    EXPECT_EQ(presenter->messages, std::vector<QString>{QString::fromUtf8(row.message)});
    page.refreshSubscription();
    EXPECT_EQ(apply->runs.size(), 2u) << "the next Update runs again";
    // Ends the second run, so no gate stays queued; the next row's finish() would otherwise end
    // this old run and not its own.
    apply->finish(1);
  }
}

TEST_F(ProxiesPage, LeavingThePageLetsTheRunFinishWithoutTouchingIt) {
  auto page = std::make_unique<ProxiesPageModel>(container);
  page->refreshSubscription();
  // Destroys the page while its run is still waiting. The rest of the Update must not use the
  // page, yet it still has to tell the outcome.
  page.reset();
  apply->finish(1);
  EXPECT_EQ(presenter->messages, std::vector<QString>{QStringLiteral("Update Success")});
}

TEST_F(ProxiesPage, MoreAndTheTestButtonFollowTheCoresProvidersAndGroups) {
  ProxiesPageModel page(container);
  QSignalSpy providers(&page, &ProxiesPageModel::hasProvidersChanged);
  EXPECT_FALSE(page.hasProviders()) << "no providers, no More";
  EXPECT_FALSE(page.hasGroups()) << "no groups, no test button";
  auto app = container.readNotifier(state::runtimeAppStateProvider);
  app->setProviders(List<ExternalProvider>{test::externalProvider("sub", "Proxy", 3)});
  app->setGroups(List<Group>{test::group("Proxy", GroupType::Selector, "P")});
  EXPECT_TRUE(page.hasProviders());
  EXPECT_TRUE(page.hasGroups());
  app->setProviders(List<ExternalProvider>{test::externalProvider("sub", "Proxy", 4)});
  // The first list turned the answer from no to yes and gave the one signal. Going from 3 to 4
  // entries leaves the answer at yes.
  EXPECT_EQ(providers.count(), 1) << "a changed provider list that still has entries wakes nobody";
  app->setProviders({});
  EXPECT_FALSE(page.hasProviders());
}

TEST_F(ProxiesPage, TheQuerySearchesTheCoresProxies) {
  ProxiesPageModel page(container);
  auto query = [&] {
    const std::string* q = container.read(state::runtimeAppStateProvider).queryMap.find(state::QueryTag::proxies);
    // Tells a missing entry from an empty one. Clearing the search must leave an entry with empty
    // text, which the last check would not prove if both read the same.
    return q ? *q : std::string("<none>");
  };
  page.setQuery(QStringLiteral("hong"));
  EXPECT_EQ(query(), "hong");
  page.setQuery(QString());
  EXPECT_EQ(query(), "");
}

TEST_F(ProxiesPage, TvTheChosenGroupStaysInsideAShrunkenList) {
  TvProxiesModel tv(container);
  EXPECT_EQ(tv.selectedGroupIndex(), 0) << "starts at the first group";
  // The index is 0 even with no groups, so it does not prove that a group exists; the name and the
  // members are empty in that case.
  EXPECT_EQ(tv.selectedGroupName(), QString()) << "direct: no groups";
  EXPECT_TRUE(tv.members().isEmpty());
  container.readNotifier(groupsNotifier)->set(groups(5));
  tv.choose(3);
  EXPECT_EQ(tv.selectedGroupName(), QStringLiteral("G3"));
  // The chosen index 3 no longer fits two groups and moves to the last one, 1. The model does this
  // by itself when the groups change, without another choose().
  container.readNotifier(groupsNotifier)->set(groups(2));
  EXPECT_EQ(tv.selectedGroupIndex(), 1) << "5 -> 2 groups with the 4th chosen: the 2nd";
  EXPECT_EQ(tv.selectedGroupName(), QStringLiteral("G1"));
  // A choice beyond the end is pulled back in the same way: 9 of 2 becomes 1.
  tv.choose(9);
  EXPECT_EQ(tv.selectedGroupIndex(), 1);
  // An empty list gives an invalid value here and so an empty group name, which fails the check
  // below without reading out of range. The members must have followed the index to G1.
  const QVariantMap first = tv.members().value(0).toMap();
  EXPECT_EQ(first.value(QStringLiteral("groupName")).toString(), QStringLiteral("G1"));
}

TEST_F(ProxiesPage, TvUpdateRunsOnceAndAStoppedRunFails) {
  TvProxiesModel tv(container);
  tv.update();
  tv.update();
  ASSERT_EQ(apply->runs.size(), 1u);
  EXPECT_TRUE(tv.updateBusy());
  apply->finish(0);
  // A run that returns false must also release the busy flag, or no further Update could start.
  ASSERT_TRUE(spinUntil([&] { return !tv.updateBusy(); }));
  EXPECT_EQ(presenter->messages, std::vector<QString>{QStringLiteral("Update failed, please try again later")});
}

// Start: no providers and not updating until the core says otherwise; the
// providers the core already reports are read at once, with no change signal.
TEST_F(ProxiesPage, StartsWithoutProvidersOrARunAndReadsTheCurrentProvidersAtOnce) {
  for (const bool reported : {false, true}) {
    SCOPED_TRACE(reported);
    // Set before the page is built, so the answer can only come from what the page reads while it
    // is constructed. The container is shared by both passes, which is why the first one sets an
    // empty list explicitly.
    container.readNotifier(state::runtimeAppStateProvider)
        ->setProviders(reported ? List<ExternalProvider>{test::externalProvider("sub", "Proxy", 3)}
                                : List<ExternalProvider>{});
    ProxiesPageModel page(container);
    EXPECT_EQ(page.hasProviders(), reported);
    EXPECT_FALSE(page.isUpdating());
  }
}

// Disposal lets go of what the page listens to: the view flags it watched are
// discarded once nothing else watches them, and later changes reach nothing.
TEST_F(ProxiesPage, DisposalReleasesItsListeners) {
  auto page = std::make_unique<ProxiesPageModel>(container);
  // Shows that the page really brought these flags to life. Without it, finding them gone later
  // would prove nothing.
  ASSERT_TRUE(container.exists(state::isMobileViewProvider));
  ASSERT_TRUE(container.exists(state::isTVProvider));
  QSignalSpy providers(page.get(), &ProxiesPageModel::hasProvidersChanged);
  QSignalSpy groups(page.get(), &ProxiesPageModel::hasGroupsChanged);
  page->dispose();
  // Providers nobody watches are discarded later, not at the moment the last listener leaves;
  // flushing does it now so that the checks can see it.
  container.flushPendingDisposals();
  EXPECT_FALSE(container.exists(state::isMobileViewProvider));
  EXPECT_FALSE(container.exists(state::isTVProvider));
  auto app = container.readNotifier(state::runtimeAppStateProvider);
  // The page object is still alive, only disposed, so the spies would catch a signal from a
  // listener that was left behind.
  app->setProviders(List<ExternalProvider>{test::externalProvider("sub", "Proxy", 3)});
  app->setGroups(List<Group>{test::group("Proxy", GroupType::Selector, "P")});
  EXPECT_EQ(providers.count(), 0);
  EXPECT_EQ(groups.count(), 0);
  EXPECT_FALSE(page->hasProviders());
  page.reset();  // a second release, by the destructor, is harmless
}

TEST_F(ProxiesPage, TvStartsAtTheFirstGroupWithBothButtonsIdle) {
  // Groups are in place before the model is built, so the first name must be there without any
  // change being reported.
  container.readNotifier(groupsNotifier)->set(groups(3));
  TvProxiesModel tv(container);
  EXPECT_EQ(tv.selectedGroupIndex(), 0);
  EXPECT_EQ(tv.selectedGroupName(), QStringLiteral("G0"));
  EXPECT_EQ(tv.groups().size(), 3);
  EXPECT_FALSE(tv.updateBusy());
  EXPECT_FALSE(tv.testBusy());
}

// The TV model's one listener goes with it, and an Update it started still
// finishes and tells its outcome without touching the model.
TEST_F(ProxiesPage, TvDisposalReleasesTheGroupsListenerAndLetsItsRunFinish) {
  auto tv = std::make_unique<TvProxiesModel>(container);
  // Establishes that the model holds the groups provider, so that its absence further down can be
  // put down to the model going away.
  ASSERT_TRUE(container.exists(state::currentGroupsStateProvider));
  tv->update();
  ASSERT_EQ(apply->runs.size(), 1u);
  tv.reset();
  container.flushPendingDisposals();
  EXPECT_FALSE(container.exists(state::currentGroupsStateProvider)) << "nothing listens to the groups any more";
  // Changes the groups after the model is gone and while its run still waits, so both a forgotten
  // listener and a run that needs the model would show up here.
  container.readNotifier(groupsNotifier)->set(groups(2));
  apply->finish(1);
  EXPECT_EQ(presenter->messages, std::vector<QString>{QStringLiteral("Update Success")});
}

TEST(TvProxiesDecisions, TheIndexIsClampedIntoTheList) {
  struct Row {
    std::int64_t index, count, expected;
  };
  // An index past the end becomes the last one and a negative one becomes 0. With no groups the
  // result is 0 as well, which is not a valid position, so a caller has to check for an empty list
  // itself.
  for (const Row& r : {Row{3, 2, 1}, Row{2, 3, 2}, Row{3, 3, 2}, Row{-1, 3, 0}, Row{0, 0, 0}, Row{5, 0, 0}}) {
    EXPECT_EQ(clampTvGroupIndex(r.index, r.count), r.expected) << r.index << " of " << r.count;
  }
}

TEST(TvProxiesDecisions, ArrowKeysRunThroughGroupsThenUpdateThenTestAndStop) {
  // Three groups, then Update (3) and Test delay (4).
  struct Row {
    // Positions count through the groups first and the buttons after them. With three groups, 0 to
    // 2 are groups, 3 is Update and 4 is Test delay; `focusables` is the total, so 4 means that
    // there is no test button.
    std::optional<std::int64_t> focused;
    bool down;
    std::int64_t focusables;
    std::optional<std::int64_t> target;
    // True only when the target is itself a group: from 2 down to 3 the focus moves on to Update
    // and the chosen group stays as it was.
    bool choosesGroup;
  };
  const Row rows[] = {
      {0, true, 5, 1, true},
      {1, false, 5, 0, true},
      {0, false, 5, std::nullopt, false},  // up from the first: not handled
      {2, true, 5, 3, false},              // the last group -> Update
      {3, true, 5, 4, false},              // Update -> Test delay
      {4, true, 5, std::nullopt, false},   // stop
      {4, false, 5, 3, false},
      {3, true, 4, std::nullopt, false},   // no test button: Update is the end
      {std::nullopt, true, 5, std::nullopt, false},
  };
  for (const Row& r : rows) {
    const auto move = tvGroupListMove(r.focused, r.down, 3, r.focusables);
    SCOPED_TRACE(testing::Message() << (r.focused ? *r.focused : -1) << (r.down ? " down" : " up") << " of "
                                    << r.focusables);
    // Checks first that both sides agree on whether there is a move. After that an empty move
    // means the key was left unhandled, and the row has no target to read.
    ASSERT_EQ(move.has_value(), r.target.has_value());
    if (!move) continue;
    EXPECT_EQ(move->target, *r.target);
    EXPECT_EQ(move->choosesGroup, r.choosesGroup);
  }
}

TEST(TvProxiesDecisions, TheStripScrollsSeventyTwoPerIndexInsideItsExtent) {
  struct Row {
    std::int64_t index;
    double maxExtent, expected;
  };
  // Index 2 gives 2 * 72 = 144. Index 7 would give 504 and is held at the extent of 500, while 6 *
  // 72 = 432 just fits. A negative extent counts as nothing to scroll, so the result is 0 and not
  // -5.
  for (const Row& r : {Row{0, 500, 0}, Row{2, 500, 144}, Row{7, 500, 500}, Row{6, 432, 432}, Row{3, -5, 0}}) {
    EXPECT_DOUBLE_EQ(tvGroupListScroll(r.index, r.maxExtent), r.expected) << r.index << " in " << r.maxExtent;
  }
}

}  // namespace
}  // namespace qirvo::proxies
