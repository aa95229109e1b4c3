// The diagnostic id row, the installed plugins body's choice of view, and
// the System factory's TV switch.
#include <QCoreApplication>
#include <deque>
#include <gtest/gtest.h>

#include "app/plugins/plugin_service.h"
#include "app/shell/startup/system.h"
#include "app/state/async/completer.h"
#include "app/state/provider/provider_container.h"
#include "app/ui/plugins_body/installed_plugins_body.h"
#include "app/ui/rows/diagnostic_id_row.h"
#include "tests/support/fake_ui.h"
#include "tests/support/lifecycle_probe.h"
#include "tests/support/scoped_env.h"

namespace qirvo::ui {
namespace {

// Runs a fixed number of event passes so that resumed coroutines can finish and post further
// events. It waits for no condition, so a test has to complete its reply before calling this to
// see the result.
void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

class RecordingClipboard : public network::Clipboard {
 public:
  std::vector<QString> texts;
  void setText(const QString& text) override { texts.push_back(text); }
};

// The context keeps a plain pointer to the overlay, and the request lambda keeps this, so a Row
// must not be moved or copied. The model is declared last and is therefore destroyed first, while
// the members it uses still exist.
struct Row {
  std::shared_ptr<RecordingClipboard> clipboard = std::make_shared<RecordingClipboard>();
  std::shared_ptr<test::FakeViewContext> context = std::make_shared<test::FakeViewContext>();
  test::RecordingMessageOverlay overlay;
  int requests = 0;
  async::Completer<QString> reply;
  std::unique_ptr<DiagnosticIdRowModel> model;
  Row() {
    context->overlay = &overlay;
    model = std::make_unique<DiagnosticIdRowModel>(
        [this]() -> QCoro::Task<QString> {
          // The count rises before the wait, so it records requests made, not replies received. A
          // coroutine lambda reads its captures from the closure, not from its own frame; nothing
          // after the wait touches this, so a late reply does not need the closure.
          ++requests;
          co_return co_await reply.future();
        },
        clipboard, context);
  }
};

// Both handlers are empty functions until the id is there, so a caller must test them before
// calling.
TEST(DiagnosticIdRow, InertWithTheLoadingTextUntilTheIdArrives) {
  Row r;
  r.model->start();
  settle();
  ListItem item = r.model->row();
  EXPECT_EQ(item.title, "Diagnostic ID");
  EXPECT_EQ(item.subtitle, "Loading diagnostic ID");
  EXPECT_FALSE(item.onTap) << "the tap does nothing yet";
  EXPECT_FALSE(item.onTrailing) << "the copy button is disabled";
  EXPECT_EQ(item.trailingTooltip, "Copy");
  EXPECT_EQ(item.subtitleMaxLines, 1) << "one line, cut with an ellipsis";
  EXPECT_EQ(item.minVerticalPadding, 14);

  r.reply.complete(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));
  settle();
  // The row is built again because the earlier item is a snapshot and keeps its loading text and
  // empty handlers.
  item = r.model->row();
  EXPECT_EQ(item.subtitle, "0f8fad5b-d9cb-469f-a165-70867728950e");
  ASSERT_TRUE(item.onTap);
  ASSERT_TRUE(item.onTrailing);
}

// The tap and the copy button lead to the same action. Two copies of the same id give two
// clipboard writes and two messages, with no merging of repeats.
TEST(DiagnosticIdRow, EachCopyWritesTheIdAndShowsCopySuccessOnce) {
  Row r;
  r.model->start();
  r.reply.complete(QStringLiteral("id-1"));
  settle();
  r.model->row().onTap();
  r.model->row().onTrailing();
  EXPECT_EQ(r.clipboard->texts, (std::vector<QString>{"id-1", "id-1"}));
  EXPECT_EQ(r.overlay.texts(), (std::vector<QString>{"Copy success", "Copy success"}));
}

// The item is taken while the row is mounted and tapped afterwards, as a held handler could be.
// Whether a message appears has to be decided at the time of the tap, not when the item was built.
TEST(DiagnosticIdRow, UnmountedBeforeTheCopyShowsNoMessage) {
  Row r;
  r.model->start();
  r.reply.complete(QStringLiteral("id-1"));
  settle();
  const ListItem item = r.model->row();
  r.context->isMounted = false;
  item.onTap();
  EXPECT_TRUE(r.overlay.texts().empty());
}

// A second start, or building the row, must not send another request: three calls leave the count
// at 1.
TEST(DiagnosticIdRow, TheIdIsRequestedOncePerStateAndADisposedRowIgnoresALateId) {
  Row r;
  r.model->start();
  r.model->start();  // a rebuild
  r.model->row();
  settle();
  EXPECT_EQ(r.requests, 1);
  test::LifecycleProbe probe;
  // The model goes while its request is still pending, and the reply is completed only afterwards.
  // The resumed task then has no row to update and must end without leaving anything behind.
  r.model.reset();
  r.reply.complete(QStringLiteral("late"));
  settle();
  EXPECT_EQ(probe.leftOver(), "");
}

// ---- the installed plugins body --------------------------------------------------------------

using plugins::PluginDetail;
using Value = state::AsyncValue<std::vector<PluginDetail>>;

PluginDetail detail(const char* id) {
  PluginDetail d;
  d.plugin.id = id;
  return d;
}

// The view's error message is the text of this exception, so the table can compare it directly.
Value failed(const char* text) { return Value::error(std::make_exception_ptr(std::runtime_error(text))); }

// The flag given to toLoading decides what a running load shows. With true the previous error or
// list stays visible; with false the indicator replaces it, even though an older value is held.
TEST(InstalledPluginsBody, EachValueShowsItsView) {
  const std::vector<PluginDetail> one{detail("p")};
  const struct Case {
    const char* name;
    Value value;
    InstalledPluginsView view;
    const char* message;
  } cases[] = {
      {"first load", Value::loading(), InstalledPluginsView::Loading, ""},
      {"an empty list", Value::data({}), InstalledPluginsView::Empty, ""},
      {"a list", Value::data(one), InstalledPluginsView::List, ""},
      {"a failure", failed("disk full"), InstalledPluginsView::Error, "disk full"},
      {"a retry after a failure keeps the error", failed("disk full").toLoading(true), InstalledPluginsView::Error,
       "disk full"},
      {"a refresh keeps the list", Value::data(one).toLoading(true), InstalledPluginsView::List, ""},
      {"a reload shows the indicator over a held list", Value::data(one).toLoading(false),
       InstalledPluginsView::Loading, ""},
      {"a reload after a failure shows the indicator", failed("x").toLoading(false), InstalledPluginsView::Loading,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InstalledPluginsShown shown = decideInstalledPluginsView(c.value);
    EXPECT_EQ(shown.view, c.view);
    EXPECT_EQ(shown.errorMessage, c.message);
    // The list pointer is set for the List view alone. An empty list is data too, but it shows
    // Empty and yields a null pointer, so a reader must check the view first.
    EXPECT_EQ(shown.plugins != nullptr, c.view == InstalledPluginsView::List);
  }
}

// A plugin service whose every load waits for the test.
class GatedPlugins : public plugins::PluginService {
 public:
  // A deque keeps references to its elements valid when another load is appended, so an earlier
  // completer can still be finished while a later load waits.
  std::deque<async::Completer<std::vector<PluginDetail>>> loads;
  QCoro::Task<plugins::PluginChainResult> applyPlugins(nlohmann::ordered_json config) override {
    co_return plugins::PluginChainResult{.config = std::move(config)};
  }
  QCoro::Task<std::vector<PluginDetail>> getInstalledPlugins() override {
    // Each call adds its own completer, so the size of the queue is also the number of loads
    // started.
    loads.emplace_back();
    auto future = loads.back().future();
    co_return co_await future;
  }
  QCoro::Task<void> updatePluginConfig(std::string, records::Map<std::string, records::OpenJson>) override {
    co_return;
  }
};

// The first load fails, the retry starts a second one, and the error has to stay in view until
// that one delivers. Each stage is settled before it is checked, because the provider's results
// arrive through the event loop.
TEST(InstalledPluginsBody, ARetryKeepsTheErrorViewUntilTheNewResult) {
  auto service = std::make_shared<GatedPlugins>();
  state::ProviderContainer container{
      {plugins::pluginServiceProvider.overrideWithValue(std::shared_ptr<plugins::PluginService>(service))}};
  // The context hands the body the test's own container, so whatever the body looks up through it
  // meets the overridden service.
  struct Ctx : test::FakeViewContext {
    state::ProviderContainer* c = nullptr;
    state::ProviderContainer* providerContainer() const override { return c; }
  };
  auto ctx = std::make_shared<Ctx>();
  ctx->c = &container;
  InstalledPluginsBodyModel body;
  int lists = 0;
  // Connected before attach, so a signal emitted during the first load would be counted.
  QObject::connect(&body, &InstalledPluginsBodyModel::listChanged, [&] { ++lists; });
  body.attach(container, ctx);
  settle();
  EXPECT_EQ(body.view(), InstalledPluginsView::Loading);
  // An ASSERT and not an EXPECT, since calling front on an empty deque is undefined behaviour.
  ASSERT_EQ(service->loads.size(), 1u);
  service->loads.front().completeError(std::make_exception_ptr(std::runtime_error("store locked")));
  settle();
  EXPECT_EQ(body.view(), InstalledPluginsView::Error);
  EXPECT_EQ(body.errorMessage(), "store locked");

  body.retry();
  settle();
  ASSERT_EQ(service->loads.size(), 2u) << "the retry built the provider again";
  EXPECT_EQ(body.view(), InstalledPluginsView::Error) << "the error stays while the retry runs";
  service->loads.back().complete(std::vector<PluginDetail>{detail("a"), detail("b")});
  settle();
  EXPECT_EQ(body.view(), InstalledPluginsView::List);
  EXPECT_EQ(body.plugins().size(), 2u);
  // One signal over the whole run: the first load, the failure and the start of the retry do not
  // count as a change of the list.
  EXPECT_EQ(lists, 1);
}

// The build number goes from 77 to 78 and the selection stays "2.3.0", so a watcher comparing
// selections sees no change.
TEST(InstalledPluginsBody, TheVersionSelectorReadsOnlyTheVersionText) {
  shell::PlatformInfo info;
  info.packageInfo.version = QStringLiteral("2.3.0");
  info.packageInfo.appName = QStringLiteral("QirvoVPN");
  info.packageInfo.buildNumber = QStringLiteral("77");
  EXPECT_EQ(appVersionSelector(info), "2.3.0");
  shell::PlatformInfo rebuilt = info;
  rebuilt.packageInfo.buildNumber = QStringLiteral("78");
  EXPECT_EQ(appVersionSelector(rebuilt), appVersionSelector(info)) << "another build, the same selection";
}

// ---- the System factory --------------------------------------------------------------------

TEST(SystemFactory, OnlyTheInteractiveEntryWithTheSwitchAtOneIsTv) {
  // The value must be exactly "1"; "true" is not accepted, and an unset variable counts as off.
  // The headless entry is not TV even with the switch at "1".
  const struct Case {
    std::optional<std::string> value;
    shell::SystemEntry entry;
    bool tv;
  } cases[] = {
      {std::nullopt, shell::SystemEntry::interactive, false}, {"1", shell::SystemEntry::interactive, true},
      {"0", shell::SystemEntry::interactive, false},          {"true", shell::SystemEntry::interactive, false},
      {"1", shell::SystemEntry::headless, false},
  };
  for (const Case& c : cases) {
    // The interactive entry gives false, true and false again within one process, so the factory
    // has to read the variable on each call and must not keep an earlier answer.
    test::ScopedEnv env("QIRVO_TV_LAYOUT", c.value);
    EXPECT_EQ(shell::makeSystem(c.entry)->isTV, c.tv) << c.value.value_or("(unset)");
  }
}

}  // namespace
}  // namespace qirvo::ui
