/*
 * Pins down how a container builds, caches, notifies and discards provider states. Providers only
 * describe a state; the container builds it on first use, records what the build watched, and
 * carries a notifier's change on to dependents and listeners. The shared providers all derive from
 * one status and count their builds in a global that the fixture resets before each test. Every
 * test makes its own container, so no state passes from one to the next.
 */
#include <QCoreApplication>
#include <gtest/gtest.h>

#include "app/state/provider/provider.h"
#include "app/state/records/record.h"

namespace qirvo::state {
namespace {

struct Status {
  std::int64_t phase = 0;
  std::string label = "idle";
  records::List<std::int64_t> samples;
  QIRVO_RECORD(Status, phase, label, samples)
};

class StatusNotifier : public Notifier<Status> {
 public:
  StatusNotifier() = default;
  // Lets an override start the notifier from another state; the default constructor serves the
  // provider's own declaration.
  explicit StatusNotifier(Status seed) : seed_(std::move(seed)) {}
  Status build() override { return seed_; }
  void set(Status s) { setState(std::move(s)); }
  void setPhase(std::int64_t p) { setState(state().with(&Status::phase, p)); }
  void setLabel(std::string l) { setState(state().with(&Status::label, std::move(l))); }

 private:
  Status seed_;
};

// Counts builds per provider so the tests see what re-ran.
struct Counters {
  int label = 0, phaseText = 0, left = 0, right = 0, joined = 0;
};
Counters counters;

// Kept alive so that a status set through its notifier is still there for later reads, even when
// nothing listens.
const NotifierProvider<StatusNotifier> statusProvider{"statusProvider", Lifetime::keepAlive};
const Provider<std::string> labelProvider{"labelProvider", [](Ref& ref) {
                                            ++counters.label;
                                            // Watches the whole status, so a change of phase also
                                            // reruns this build, although the result stays the
                                            // same and listeners hear nothing.
                                            return ref.watch(statusProvider).label + "!";
                                          }};
const Provider<std::string> phaseTextProvider{"phaseTextProvider", [](Ref& ref) {
                                                ++counters.phaseText;
                                                // Depends on the selected phase alone, so a new
                                                // label does not rerun this build.
                                                auto phase = ref.watch(statusProvider.select(
                                                    [](const Status& s) { return s.phase; }));
                                                return "phase " + std::to_string(phase);
                                              }};
// A diamond: joined watches left and right, both watch the status.
const Provider<std::int64_t> leftProvider{"leftProvider", [](Ref& ref) {
                                            ++counters.left;
                                            return ref.watch(statusProvider).phase + 1;
                                          }};
const Provider<std::int64_t> rightProvider{"rightProvider", [](Ref& ref) {
                                             ++counters.right;
                                             return ref.watch(statusProvider).phase * 10;
                                           }};
const Provider<std::int64_t> joinedProvider{"joinedProvider", [](Ref& ref) {
                                              ++counters.joined;
                                              // For phase p this gives (p + 1) + p * 10: 1 at
                                              // phase 0 and 23 at phase 2.
                                              return ref.watch(leftProvider) + ref.watch(rightProvider);
                                            }};

class ProviderContainerTest : public ::testing::Test {
 protected:
  // The counters are global and outlive each container, so counts from an earlier test would
  // otherwise carry over.
  void SetUp() override { counters = {}; }
};

TEST_F(ProviderContainerTest, EqualValueNotifiesNobodyUnequalNotifiesEachOnce) {
  ProviderContainer c;
  std::vector<std::pair<std::string, std::string>> statusCalls;
  std::vector<std::string> labelCalls;
  auto s1 = c.listen(statusProvider, [&](const Status* prev, const Status& next) {
    // The previous value comes as a pointer because there may be none; "-" would show that case.
    statusCalls.emplace_back(prev ? prev->label : "-", next.label);
  });
  // Listening builds the state straight away, hence one build before any change.
  auto s2 = c.listen(labelProvider, [&](const std::string*, const std::string& next) { labelCalls.push_back(next); });
  ASSERT_EQ(counters.label, 1);

  auto notifier = c.readNotifier(statusProvider);
  notifier->set(Status{});  // equal to the current state, though a new object
  notifier->setLabel("idle");
  EXPECT_TRUE(statusCalls.empty());
  EXPECT_TRUE(labelCalls.empty());
  EXPECT_EQ(counters.label, 1) << "no rebuild for an equal value";

  notifier->setLabel("busy");
  ASSERT_EQ(statusCalls.size(), 1u);
  EXPECT_EQ(statusCalls[0], std::make_pair(std::string("idle"), std::string("busy")));
  EXPECT_EQ(labelCalls, std::vector<std::string>{"busy!"});
  EXPECT_EQ(counters.label, 2);
  EXPECT_EQ(c.read(labelProvider), "busy!");
  EXPECT_EQ(counters.label, 2) << "reads use the cached value";

  // A value equal to the one before a failed build still ends the failure.
  const Provider<int> steady{"steadyProvider", [](Ref& ref) {
                               // The watch runs before the throw, so the dependency is recorded
                               // even for a failed build. That is what lets a later phase change
                               // retry it.
                               if (ref.watch(statusProvider).phase < 0) throw std::runtime_error("negative phase");
                               return 7;
                             }};
  std::vector<int> steadyCalls;
  int steadyErrors = 0;
  ListenOptions onError;
  // Build failures go to this callback, not to the value callback.
  onError.onError = [&](std::exception_ptr) { ++steadyErrors; };
  auto s3 = c.listen(steady, [&](const int*, const int& next) { steadyCalls.push_back(next); }, onError);
  EXPECT_EQ(c.read(steady), 7);
  // The build now throws: the error callback runs once, and a read rethrows instead of returning
  // the earlier 7.
  notifier->setPhase(-1);
  EXPECT_EQ(steadyErrors, 1);
  EXPECT_THROW(c.read(steady), std::runtime_error);
  // The result is 7 again, equal to the last good value, yet listeners must be told because they
  // last heard of an error.
  notifier->setPhase(2);
  EXPECT_EQ(c.read(steady), 7) << "the recovered build is the value, not the old error";
  EXPECT_EQ(steadyCalls, std::vector<int>{7}) << "the recovery is a change";
}

TEST_F(ProviderContainerTest, SelectionRebuildsOnlyWhenTheSelectedValueChanges) {
  ProviderContainer c;
  std::vector<std::int64_t> phases;
  // The empty listener keeps the text state in use, so it rebuilds on a change instead of waiting
  // for the next read.
  auto watch = c.listen(phaseTextProvider, [](const std::string*, const std::string&) {});
  auto sel = c.listen(statusProvider.select([](const Status& s) { return s.phase; }),
                      [&](const std::int64_t* prev, const std::int64_t& next) {
                        // A change always has a value before it here, since the status was built
                        // when the listening began.
                        EXPECT_TRUE(prev);
                        phases.push_back(next);
                      });
  auto notifier = c.readNotifier(statusProvider);
  // The status changes but the selected phase is still 0, so neither the build nor the listener
  // runs.
  notifier->setLabel("other");
  EXPECT_EQ(counters.phaseText, 1);
  EXPECT_TRUE(phases.empty());
  notifier->setPhase(3);
  EXPECT_EQ(counters.phaseText, 2);
  EXPECT_EQ(phases, std::vector<std::int64_t>{3});
  EXPECT_EQ(c.read(phaseTextProvider), "phase 3");
}

TEST_F(ProviderContainerTest, DiamondRebuildsOnceAndFireImmediately) {
  ProviderContainer c;
  std::vector<std::pair<std::int64_t, std::int64_t>> calls;
  // With the immediate option the callback also gets the current value at once, with no previous
  // one; it is recorded as -1.
  auto sub = c.listen(
      joinedProvider,
      [&](const std::int64_t* prev, const std::int64_t& next) { calls.emplace_back(prev ? *prev : -1, next); },
      ListenOptions::immediately());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], std::make_pair(std::int64_t{-1}, std::int64_t{1}));
  // Left becomes 3 and right 20, so joined goes from 1 to 23 in one build. A rebuild after only
  // one side had changed would show up as an extra call with 3 or 21.
  c.readNotifier(statusProvider)->setPhase(2);
  EXPECT_EQ(counters.joined, 2);
  EXPECT_EQ(counters.left, 2);
  EXPECT_EQ(counters.right, 2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1], std::make_pair(std::int64_t{1}, std::int64_t{23}));
}

TEST_F(ProviderContainerTest, FamilyMembersWithEqualArgumentsShareOneState) {
  int builds = 0;
  const ProviderFamily<std::string, Status> describe{"describeProvider", [&](Ref&, const Status& s) {
                                                       ++builds;
                                                       return s.label;
                                                     }};
  const ProviderFamily<std::int64_t, std::pair<std::string, std::string>> getDelay{
      "getDelayProvider", [](Ref&, const std::pair<std::string, std::string>&) { return std::int64_t{5}; }};
  ProviderContainer c;
  auto a = describe(Status{.phase = 1, .label = "x", .samples = {1, 2}});
  // Members are found by comparing arguments by value, so this one must lead to the state that the
  // first one built.
  auto b = describe(Status{.phase = 1, .label = "x", .samples = {1, 2}});  // equal, separately made
  auto other = describe(Status{.phase = 2, .label = "y", .samples = {}});
  // Listening builds the member and keeps it, so the read of its equal twin finds the cached state
  // and the build count stays at 1.
  auto keepA = c.listen(a, [](const std::string*, const std::string&) {});
  EXPECT_EQ(c.read(b), "x");
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(c.read(other), "y");
  EXPECT_EQ(builds, 2);
  // The text is the family's name followed by the argument: a record prints its fields by name,
  // while a pair prints just its two elements.
  EXPECT_EQ(a.text(), "describeProvider(Status(phase: 1, label: x, samples: [1, 2]))");
  EXPECT_EQ(getDelay({"GLOBAL", "node-1"}).text(), "getDelayProvider(GLOBAL, node-1)");
  EXPECT_EQ(describe.text(), "describeProvider");
}

TEST_F(ProviderContainerTest, AutoDisposeDiscardsWhenTheLastListenerGoesAndRebuildsOnNextUse) {
  // Declared before the container, so they still exist if teardown runs the disposal callbacks
  // that refer to them.
  int builds = 0, disposals = 0;
  const Provider<int> temp{"tempProvider", [&](Ref& ref) {
                             ++builds;
                             ref.onDispose([&] { ++disposals; });
                             return 7;
                           }};
  const Provider<int> kept{"keptProvider", [&](Ref&) { return 1; }, Lifetime::keepAlive};
  ProviderContainer c;
  auto sub = c.listen(temp, [](const int*, const int&) {});
  // Read once and never listened to; only its lifetime setting lets it survive the turns below.
  c.read(kept);
  QCoreApplication::processEvents();
  EXPECT_TRUE(c.exists(temp)) << "a listener keeps it";
  sub.close();
  EXPECT_TRUE(c.exists(temp)) << "discard waits for the end of the event-loop turn";
  QCoreApplication::processEvents();
  EXPECT_FALSE(c.exists(temp));
  EXPECT_EQ(disposals, 1);
  EXPECT_TRUE(c.exists(kept));
  // The discarded state is built anew, and a new disposal callback is registered with it, which is
  // why the disposals can reach 2.
  EXPECT_EQ(c.read(temp), 7);
  EXPECT_EQ(builds, 2);
  // Does at once what would otherwise wait for the end of the event-loop turn.
  c.flushPendingDisposals();  // a plain read keeps nothing alive either
  EXPECT_FALSE(c.exists(temp));
  EXPECT_EQ(disposals, 2);
}

TEST_F(ProviderContainerTest, AutoDisposeCascadesToWhatTheStateWatched) {
  ProviderContainer c;
  auto sub = c.listen(joinedProvider, [](const std::int64_t*, const std::int64_t&) {});
  EXPECT_TRUE(c.exists(leftProvider));
  sub.close();
  // Discarding joined takes away the only watcher of left and right, so they must go in this same
  // flush and not need another one.
  c.flushPendingDisposals();
  EXPECT_FALSE(c.exists(joinedProvider));
  EXPECT_FALSE(c.exists(leftProvider));
  EXPECT_FALSE(c.exists(rightProvider));
  EXPECT_TRUE(c.exists(statusProvider)) << "keep-alive";
}

TEST_F(ProviderContainerTest, FailingBuildRethrowsTheSameErrorAndFailsDependents) {
  int builds = 0;
  const Provider<int> failing{"failingProvider", [&](Ref&) -> int {
                                ++builds;
                                throw std::runtime_error("boom");
                              }, Lifetime::keepAlive};
  const Provider<int> dependent{"dependentProvider", [&](Ref& ref) { return ref.watch(failing) + 1; },
                                Lifetime::keepAlive};
  ProviderContainer c;
  const std::runtime_error* first = nullptr;
  // The second read must rethrow the stored exception without running the build again; the address
  // comparison and the single build both check that.
  for (int i = 0; i < 2; ++i) {
    try {
      c.read(failing);
      ADD_FAILURE();
    } catch (const std::runtime_error& e) {
      if (!first) first = &e;
      EXPECT_EQ(first, &e) << "the same error object each time";
      EXPECT_STREQ(e.what(), "boom");
    }
  }
  EXPECT_EQ(builds, 1);
  // The watch itself rethrows, so the addition never happens and the dependent state fails with
  // the same error.
  EXPECT_THROW(c.read(dependent), std::runtime_error);
  // Drops the cached failure. The build fails again, but a second run proves that it was retried.
  c.invalidate(failing);
  EXPECT_THROW(c.read(failing), std::runtime_error);
  EXPECT_EQ(builds, 2) << "invalidation retries the build";
}

TEST_F(ProviderContainerTest, OverridesReplaceBuilds) {
  struct Service {
    int id;
  };
  // The build throws by design, so the provider is usable only in a container that overrides it.
  const Provider<std::shared_ptr<Service>> serviceProvider{
      "", [](Ref&) -> std::shared_ptr<Service> { throw StateError::requestedBeforeInitialization("System"); },
      Lifetime::keepAlive};
  const ProviderFamily<int, int> square{"squareProvider", [](Ref&, const int& x) { return x * x; }};
  {
    ProviderContainer bare;
    try {
      bare.read(serviceProvider);
      ADD_FAILURE();
    } catch (const StateError& e) {
      EXPECT_STREQ(e.what(), "System requested before initialization");
    }
  }
  auto service = std::make_shared<Service>(Service{7});
  // Covers the four kinds of override: a ready value, a notifier factory, a build function, and a
  // family function that still receives its argument.
  ProviderContainer c({serviceProvider.overrideWithValue(service),
                       statusProvider.overrideWith([] { return std::make_shared<StatusNotifier>(Status{.phase = 9, .label = "idle", .samples = {}}); }),
                       labelProvider.overrideWith([](Ref&) { return std::string("fixed"); }),
                       square.overrideWith([](Ref&, const int& x) { return -x; })});
  EXPECT_EQ(c.read(serviceProvider), service) << "the same object, not a copy";
  EXPECT_EQ(c.read(statusProvider).phase, 9);
  EXPECT_EQ(c.read(labelProvider), "fixed");
  // The replaced build never ran, so it did not watch the status either.
  EXPECT_EQ(counters.label, 0);
  // The family's own function would give 16.
  EXPECT_EQ(c.read(square(4)), -4);
  // An overridden notifier stays live: its setter works as usual from the replaced starting state.
  c.readNotifier(statusProvider)->setPhase(10);
  EXPECT_EQ(c.read(statusProvider).phase, 10);
}

TEST_F(ProviderContainerTest, CycleIsReported) {
  // Each build refers to the other provider, so both are captured by reference and filled in
  // before the first read.
  std::optional<Provider<int>> a, b;
  a.emplace("cycleAProvider", [&](Ref& ref) { return ref.watch(*b); });
  b.emplace("cycleBProvider", [&](Ref& ref) { return ref.watch(*a); });
  ProviderContainer c;
  // Read twice to show that the first failure leaves nothing behind that would shorten the path or
  // hide the cycle the second time.
  for (int i = 0; i < 2; ++i) {
    try {
      c.read(*a);
      ADD_FAILURE();
    } catch (const CircularDependencyError& e) {
      EXPECT_STREQ(e.what(), "Circular dependency: cycleAProvider -> cycleBProvider -> cycleAProvider");
    }
  }
}

// A listener told of a rebuilt value may read it back, and a state built from
// it, at once; when it changes what the build watched, the state is built again.
TEST_F(ProviderContainerTest, AListenerReadsTheValueItIsToldAbout) {
  ProviderContainer c;
  std::vector<std::string> errors;
  c.setErrorHandler([&](std::exception_ptr, const std::string& where) { errors.push_back(where); });
  // Creates the status state before anyone listens. The value equals the default, so it changes
  // nothing.
  c.readNotifier(statusProvider)->set(Status{});
  std::vector<std::string> heard;
  auto sub = c.listen(labelProvider, [&](const std::string*, const std::string& next) {
    // Reads its own provider in the middle of the notification; both halves must agree, or the
    // cache is behind what listeners are told.
    heard.push_back(c.read(labelProvider) + "|" + next);
    // Changes the status from inside the callback. The rebuild calls this listener again with
    // "went!", which fails the condition, so the recursion ends there.
    if (next == "go!") c.readNotifier(statusProvider)->setLabel("went");
  });
  auto joined = c.listen(leftProvider, [&](const std::int64_t*, const std::int64_t& next) {
    // Joined also depends on right, which may not have been rebuilt yet when left notifies. The
    // read must bring it up to date: 3 + 20 = 23, not 3 + 0.
    heard.push_back(std::to_string(c.read(joinedProvider)) + "<-" + std::to_string(next));
  });
  // Only the left listener speaks here, because the label text is still "idle!". The next change
  // is the reverse: left stays at 3 and only the label listener speaks.
  c.readNotifier(statusProvider)->setPhase(2);
  c.readNotifier(statusProvider)->setLabel("go");
  EXPECT_EQ(errors, std::vector<std::string>{});
  EXPECT_EQ(heard, (std::vector<std::string>{"23<-3", "go!|go!", "went!|went!"}));
  EXPECT_EQ(c.read(labelProvider), "went!");
}

TEST_F(ProviderContainerTest, DisposeRunsInReverseDependencyOrder) {
  std::vector<std::string> order;
  const Provider<int> base{"base", [&](Ref& ref) {
                             ref.onDispose([&] { order.push_back("base"); });
                             return 1;
                           }, Lifetime::keepAlive};
  const Provider<int> middle{"middle", [&](Ref& ref) {
                               ref.onDispose([&] { order.push_back("middle"); });
                               return ref.watch(base) + 1;
                             }, Lifetime::keepAlive};
  const Provider<int> top{"top", [&](Ref& ref) {
                            ref.onDispose([&] { order.push_back("top"); });
                            return ref.watch(middle) + 1;
                          }, Lifetime::keepAlive};
  auto c = std::make_unique<ProviderContainer>();
  c->read(base);  // created first, so a creation-order rule would get this wrong
  // Builds middle and top on the existing base: 1 + 1 + 1 = 3.
  EXPECT_EQ(c->read(top), 3);
  c->dispose();
  // Dependents go before what they watch, so a disposal callback runs while the states below it
  // still exist.
  EXPECT_EQ(order, (std::vector<std::string>{"top", "middle", "base"}));
  // A disposed container refuses the read rather than building the state again.
  EXPECT_THROW(c->read(top), StateError);
}

TEST_F(ProviderContainerTest, HandleKeptByAServiceKnowsWhenItsProviderIsGone) {
  struct Service {
    // A copy of the handle stays tied to the provider state it came from and can tell when that
    // state is gone.
    Ref ref;
    // Reads without watching, so a status change does not rebuild the service; each call fetches
    // the current value instead.
    std::string label() const { return ref.read(statusProvider).label; }
  };
  const Provider<std::shared_ptr<Service>> serviceProvider{
      "", [](Ref& ref) { return std::make_shared<Service>(Service{ref}); }};
  ProviderContainer c;
  // The shared pointer keeps the service object alive after its provider state is discarded, which
  // is the situation under test.
  auto service = c.read(serviceProvider);
  EXPECT_TRUE(service->ref.mounted());
  c.readNotifier(statusProvider)->setLabel("later");
  EXPECT_EQ(service->label(), "later") << "reads the current value on each call";
  // Nothing listens to the service provider, so the flush discards it. The kept handle then
  // refuses reads, even though the status it asks for is kept alive.
  c.flushPendingDisposals();
  EXPECT_FALSE(service->ref.mounted());
  EXPECT_THROW(service->label(), StateError);
}

TEST_F(ProviderContainerTest, InvalidateDiscardsAndRebuildsWatchers) {
  int builds = 0, disposals = 0;
  const Provider<int> counter{"counter", [&](Ref& ref) {
                                ref.onDispose([&] { ++disposals; });
                                // Returns the build number, so the value itself tells which build
                                // produced it.
                                return ++builds;
                              }};
  ProviderContainer c;
  std::vector<int> seen;
  auto sub = c.listen(counter, [&](const int*, const int& v) { seen.push_back(v); });
  // Runs the disposal callback once and then builds again. The first value, 1, is not in the list
  // because listening alone does not deliver the current value.
  c.invalidate(counter);
  EXPECT_EQ(disposals, 1);
  EXPECT_EQ(seen, std::vector<int>{2}) << "a watched state rebuilds at once";
}

// Qt takes a plain function pointer as message handler, so the lambda cannot capture and reaches
// the test's list through this global.
std::vector<QString>* capturedWarnings = nullptr;

TEST_F(ProviderContainerTest, ReportedParseErrorsNeverQuoteTheirInput) {
  std::vector<QString> lines;
  capturedWarnings = &lines;
  const QtMessageHandler previous = qInstallMessageHandler(
      [](QtMsgType, const QMessageLogContext&, const QString& message) { capturedWarnings->push_back(message); });
  ProviderContainer c;
  try {
    // The string is never closed, so parsing must throw; getting past this line is a failure.
    const records::Json parsed = records::Json::parse(R"({"token": "s3cr3t-t0ken)");
    ADD_FAILURE() << parsed.dump();
  } catch (...) {
    // The exception has to be picked up inside the handler, where it is still the current one.
    c.reportError(std::current_exception(), "persisted auth");
  }
  c.reportError(std::make_exception_ptr(std::runtime_error("disk full")), "persist config");
  // The old handler returns before the assertions, since a failed fatal assertion leaves the
  // function and later messages would go to a dead list. It also returns before the pointer is
  // cleared, so no message meets a null pointer.
  qInstallMessageHandler(previous);
  capturedWarnings = nullptr;
  ASSERT_EQ(lines.size(), 2u);
  // A parse error is reported by kind and byte position only, while the text of an ordinary
  // exception is passed on whole, as the second line shows.
  EXPECT_TRUE(lines[0].startsWith("[PROVIDER] persisted auth: JSON parse error (")) << lines[0].toStdString();
  EXPECT_TRUE(lines[0].contains(" at byte ")) << lines[0].toStdString();
  EXPECT_FALSE(lines[0].contains("s3cr3t")) << lines[0].toStdString();
  EXPECT_EQ(lines[1], "[PROVIDER] persist config: disk full");
}

}  // namespace
}  // namespace qirvo::state
