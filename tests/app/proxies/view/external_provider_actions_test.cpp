// The actions on the core's providers: the age text and quota, one sync, the
// upload of a picked file (decoded first, kept inside the core's directory,
// written whole or not at all), and the sync of every provider in batches.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <deque>
#include <filesystem>
#include <map>

#include "app/proxies/view/external_provider_actions.h"
#include "app/proxies/view/providers_page_model.h"
#include "app/state/actions/async_guard.h"
#include "app/state/async/completer.h"
#include "app/state/models/runtime_app_state.h"
#include "app/ui/files/file_picker.h"
#include "app/ui/ports/user_interface_context.h"
#include "tests/app/proxies/proxies_records.h"
#include "tests/support/async_probe.h"
#include "tests/support/fake_ui.h"
#include "tests/support/temp_dir.h"

namespace qirvo::proxies {
namespace {

namespace fs = std::filesystem;
using qirvo::test::startProbe;

// Core double that records its calls and answers from its fields. With `hold` set, an update stops
// at a gate until the test opens it, which makes the state during a sync observable.
class FakeProviderCore final : public ProviderCore {
 public:
  QCoro::Task<QString> update(QString name) override {
    updates.push_back(name);
    ++inFlight;
    // The peak is taken before the update can suspend, so it counts updates that are waiting
    // together at their gates.
    maxInFlight = std::max(maxInFlight, inFlight);
    if (hold) {
      auto gate = std::make_shared<async::Completer<bool>>();
      // The queue and the suspended call share the gate, so a test may empty the queue without
      // destroying a gate that is still awaited.
      gates.push_back(gate);
      co_await gate->future();
    }
    --inFlight;
    if (throwOn == name) throw std::runtime_error("core gone");
    // Looks the name up before indexing, so a provider without a configured error gets an empty
    // string, meaning success, and no map entry is created.
    co_return updateErrors.count(name) ? updateErrors[name] : QString();
  }
  QCoro::Task<QString> sideLoad(QString name, QString content) override {
    sideLoads.emplace_back(name, content);
    co_return sideLoadError;
  }
  QCoro::Task<std::optional<ExternalProvider>> read(QString name) override {
    ++reads;
    if (emptyRead) co_return std::nullopt;
    // The count of 99 differs from the counts the tests seed, so it shows whether an entry was
    // replaced by the core's record.
    ExternalProvider p = test::externalProvider(name.toStdString(), "Proxy", 99);
    co_return p;
  }
  QCoro::Task<> updateGroups() override {
    ++groupRefreshes;
    co_return;
  }
  QString homeDir() const override { return home; }

  QString home;
  std::vector<QString> updates;
  std::map<QString, QString> updateErrors;
  QString throwOn;
  std::vector<std::pair<QString, QString>> sideLoads;
  QString sideLoadError;
  bool emptyRead = false;
  bool hold = false;
  std::deque<std::shared_ptr<async::Completer<bool>>> gates;
  int inFlight = 0, maxInFlight = 0, reads = 0, groupRefreshes = 0;
};

class FakePicker final : public ui::FilePicker {
 public:
  QCoro::Task<std::optional<QString>> saveFile(ui::SaveFileRequest) override { co_return std::nullopt; }
  QCoro::Task<std::optional<ui::PickedFile>> openFile(ui::OpenFileRequest request) override {
    asked.push_back(request);
    co_return std::optional<ui::PickedFile>(picked);  // a copy: co_return moves from a member
  }
  std::optional<ui::PickedFile> picked;
  std::vector<ui::OpenFileRequest> asked;
};

// The presenter, core and picker are declared above the container because its overrides are built
// from them, and the actions come last because they refer to the container. Changing that order
// would use members before they are constructed.
class ProviderActions : public ::testing::Test {
 protected:
  ProviderActions()
      : container(std::vector<state::Override>{
            state::runtimeAppStateProvider.overrideWith(
                [] { return std::make_shared<state::RuntimeAppState>(state::AppState{}); }),
            ui::dialogPresenterProvider.overrideWithValue(presenter),
            providerCoreProvider.overrideWithValue(std::shared_ptr<ProviderCore>(core)),
            ui::filePickerProvider.overrideWithValue(std::shared_ptr<ui::FilePicker>(picker))}) {
    container.readNotifier(ui::navigatorAttachedProvider)->markAttached();
    // Relative provider paths are resolved against this temporary directory, so uploads land where
    // the test can inspect them.
    core->home = QString::fromStdString(home.str());
  }
  void setProviders(std::vector<ExternalProvider> ps) {
    container.readNotifier(state::runtimeAppStateProvider)->setProviders(List<ExternalProvider>(std::move(ps)));
  }
  // Gives a copy of the entry as it is now; call it again after an action, since an earlier copy
  // does not show the new state.
  ExternalProvider entry(const std::string& name) {
    for (const ExternalProvider& p : container.read(state::runtimeAppStateProvider).providers)
      if (p.name == name) return p;
    ADD_FAILURE() << "no provider " << name;
    return {};
  }
  // Closes the error dialog the guard shows, and gives its text.
  QString answerErrorDialog() {
    if (presenter->confirms.empty()) return {};
    const QString text = presenter->confirms.front().message;
    // Answers with no choice, as when the dialog is dismissed, then turns the event loop so the
    // action waiting on the dialog can finish. Gives an empty string if no dialog is open.
    presenter->confirms.front().answer.complete(std::nullopt);
    presenter->confirms.pop_front();
    QCoreApplication::processEvents();
    return text;
  }
  ExternalProvider withPath(std::string name, std::string path) {
    ExternalProvider p = test::externalProvider(std::move(name), "Proxy", 3);
    p.path = std::move(path);
    return p;
  }

  qirvo::test::TempDir home{"core-home"};
  std::shared_ptr<qirvo::test::RecordingDialogPresenter> presenter = std::make_shared<qirvo::test::RecordingDialogPresenter>();
  std::shared_ptr<FakeProviderCore> core = std::make_shared<FakeProviderCore>();
  std::shared_ptr<FakePicker> picker = std::make_shared<FakePicker>();
  state::ProviderContainer container;
  ExternalProviderActions actions{container};
};

TEST(FormatUpdatedAgo, WholeUnitsRoundedDown) {
  const QDateTime now = QDateTime::fromSecsSinceEpoch(2000000000, Qt::UTC);
  struct Row {
    qint64 secondsAgo;
    const char* text;
  };
  // The rows sit on the edges of the units: 23 h 59 min 59 s is still 23 hours and one second more
  // is a day. A month is 30 days, so 59 days give 1 and 364 days give 12, and a year starts at 365
  // days. A time in the future reads "Just".
  const Row rows[] = {{59, "Just"},
                      {60, "1 Minutes Ago"},
                      {61 * 60, "1 Hours Ago"},
                      {23 * 3600 + 3599, "23 Hours Ago"},
                      {86400, "1 Days Ago"},
                      {29 * 86400, "29 Days Ago"},
                      {30 * 86400, "1 Months Ago"},
                      {59 * 86400, "1 Months Ago"},
                      {364 * 86400, "12 Months Ago"},
                      {365 * 86400, "1 Years Ago"},
                      {400 * 86400, "1 Years Ago"},
                      {-3600, "Just"}};
  for (const Row& r : rows) EXPECT_EQ(formatUpdatedAgo(now.addSecs(-r.secondsAgo), now), r.text) << r.secondsAgo;
}

TEST(ProviderRowTexts, AgeCountAndQuota) {
  const QDateTime now = QDateTime::fromSecsSinceEpoch(2000000000, Qt::UTC);
  EXPECT_EQ(providerAgeLine(now.addSecs(-120), 12, now), "2 Minutes Ago  ·  12 entries");
  EXPECT_EQ(providerAgeLine(now.addSecs(-120), 0, now), "2 Minutes Ago") << "count 0: the age alone";
  // The epoch stands for "never updated", so the line is left out even though there are entries to
  // count.
  EXPECT_EQ(providerAgeLine(QDateTime::fromSecsSinceEpoch(0, Qt::UTC), 12, now), "") << "at the epoch: no line";

  SubscriptionInfo info;
  // Upload and download both use up the quota: 512 MiB + 512 MiB is 1 GiB of 4 GiB, hence 0.25 and
  // "1GB / 4GB".
  info.upload = 512 * 1024 * 1024LL;
  info.download = 512 * 1024 * 1024LL;
  info.total = 4LL * 1024 * 1024 * 1024;
  // An expiry of 0 means no end date and not 1970.
  info.expire = 0;
  const ProviderQuota q = providerQuota(info);
  EXPECT_TRUE(q.shown);
  EXPECT_DOUBLE_EQ(q.progress, 0.25);
  EXPECT_EQ(q.text, "1GB / 4GB · Long term effective");
  info.expire = 1893456000;  // 2030-01-01 UTC
  // The expected date is built in local time because the calendar day can differ from the UTC one;
  // the first ten characters of the ISO form are the date.
  EXPECT_TRUE(providerQuota(info).text.endsWith(
      QDateTime::fromSecsSinceEpoch(1893456000).toLocalTime().toString(Qt::ISODate).left(10)));
  info.total = 0;
  EXPECT_FALSE(providerQuota(info).shown) << "total 0: no quota line";
  EXPECT_FALSE(providerQuota(std::nullopt).shown);
}

TEST_F(ProviderActions, ASyncMarksTheRowUntilTheFreshRecordComes) {
  setProviders({test::externalProvider("sub", "Proxy", 3)});
  // Holding the update leaves time to see the mark, which would otherwise be set and cleared
  // within the same run.
  core->hold = true;
  auto run = startProbe(actions.sync(entry("sub")));
  EXPECT_TRUE(entry("sub").isUpdating);
  // Opening the gate lets the sync go on to read the record again and refresh the groups.
  core->gates.front()->complete(true);
  QCoreApplication::processEvents();
  ASSERT_TRUE(run.done());
  EXPECT_FALSE(entry("sub").isUpdating);
  EXPECT_EQ(entry("sub").count.value, 99) << "replaced by the core's record";
  EXPECT_EQ(core->groupRefreshes, 1);
}

TEST_F(ProviderActions, ASyncErrorIsShownAndRestoresTheEntryUnmarkedWithoutRefreshingGroups) {
  setProviders({test::externalProvider("sub", "Proxy", 3)});
  // The core reports a failure as a non-empty string, which becomes the text of the dialog.
  core->updateErrors["sub"] = "401 Unauthorized";
  auto run = startProbe(actions.sync(entry("sub")));
  EXPECT_EQ(answerErrorDialog(), "401 Unauthorized");
  ASSERT_TRUE(run.done());
  EXPECT_FALSE(entry("sub").isUpdating);
  // The count stays at the seeded 3, because after an error the entry is restored and not replaced
  // by the core's record of 99.
  EXPECT_EQ(entry("sub").count.value, 3);
  EXPECT_EQ(core->groupRefreshes, 0);
}

TEST_F(ProviderActions, AnEmptyReReadClearsTheMark) {
  setProviders({test::externalProvider("sub", "Proxy", 3)});
  // The update succeeds but the core no longer returns a record. The old entry has to stay, and
  // without its mark, or the row would look busy for good.
  core->emptyRead = true;
  auto run = startProbe(actions.sync(entry("sub")));
  ASSERT_TRUE(run.done());
  EXPECT_FALSE(entry("sub").isUpdating);
  EXPECT_EQ(entry("sub").count.value, 3);
}

TEST_F(ProviderActions, OnlyHttpProvidersSyncFromTheirRow) {
  ExternalProvider file = test::externalProvider("local", "Rule", 3);
  file.vehicleType = "File";
  setProviders({file});
  // For a File provider the sync ends without an error and without calling the core.
  auto run = startProbe(actions.sync(file));
  ASSERT_TRUE(run.done());
  EXPECT_TRUE(core->updates.empty());
}

TEST_F(ProviderActions, SyncAllRunsBatchesOf32AndShowsEveryErrorInOneConfirm) {
  std::vector<ExternalProvider> many;
  // 70 providers make two full batches and a rest of 6. Types alternate and p5 is a File, so a
  // filter on either would change the batch sizes.
  for (int i = 0; i < 70; ++i) {
    ExternalProvider p = test::externalProvider("p" + std::to_string(i), i % 2 ? "Rule" : "Proxy", 1);
    if (i == 5) p.vehicleType = "File";  // every type and vehicle
    many.push_back(p);
  }
  setProviders(many);
  // The two errors fall into different batches, p3 into the first and p40 into the second, so the
  // message has to be gathered across batches.
  core->updateErrors["p3"] = "timeout";
  core->updateErrors["p40"] = "404";
  core->hold = true;
  auto run = startProbe(actions.syncAll());
  std::vector<std::size_t> batches;
  // Each pass waits for a batch to stand at its gates, notes its size and lets it go. The limit of
  // 100 ends the loop if no further batch comes.
  for (int spins = 0; spins < 100 && !run.done(); ++spins) {
    QCoreApplication::processEvents();
    if (core->gates.empty()) continue;
    batches.push_back(core->gates.size());
    // The newest update belongs to the provider with that index: after the first batch 32 updates
    // have started and p31 must carry the mark.
    EXPECT_TRUE(entry("p" + std::to_string(core->updates.size() - 1)).isUpdating);
    // The gates are moved out before they are opened, so gates added by the next batch go into a
    // fresh queue and not into the one being walked.
    auto gates = std::exchange(core->gates, {});
    for (auto& g : gates) g->complete(true);
    if (!presenter->confirms.empty()) break;
  }
  // The dialog may need more turns of the event loop after the last gates open, as the rest of the
  // run comes before it.
  for (int spins = 0; spins < 100 && presenter->confirms.empty(); ++spins) QCoreApplication::processEvents();
  EXPECT_EQ(batches, (std::vector<std::size_t>{32, 32, 6}));
  EXPECT_EQ(core->maxInFlight, 32);
  // The groups are refreshed once for the whole run, not per provider or batch.
  EXPECT_EQ(core->groupRefreshes, 1);
  ASSERT_EQ(presenter->confirms.size(), 1u);
  // Errors are listed in the order of the providers, each followed by a space and a line break;
  // providers that succeeded are left out.
  EXPECT_EQ(presenter->confirms.front().message, "p3: timeout \np40: 404 \n");
  EXPECT_EQ(presenter->confirms.front().title, "tip");
  answerErrorDialog();
  EXPECT_TRUE(run.done());
}

TEST_F(ProviderActions, AnUploadIsDecodedFirstWrittenInsideTheHomeThenSideLoaded) {
  fs::create_directories(home / "providers");
  // Old content at the target shows that an upload replaces an existing file.
  qirvo::test::writeFile(home / "providers" / "sub.yaml", "old");
  setProviders({withPath("sub", "providers/sub.yaml")});
  picker->picked = ui::PickedFile{"/downloads/x.yaml", QByteArray("proxies:\n  - name: 東京\n")};
  auto run = startProbe(actions.upload(entry("sub")));
  ASSERT_TRUE(run.done());
  EXPECT_EQ(qirvo::test::readFile(home / "providers" / "sub.yaml"), "proxies:\n  - name: 東京\n");
  ASSERT_EQ(core->sideLoads.size(), 1u);
  // The core gets the decoded text while the file gets the bytes; the Japanese name would expose a
  // wrong encoding in either.
  EXPECT_EQ(core->sideLoads[0].second, QString::fromUtf8("proxies:\n  - name: 東京\n"));
  EXPECT_EQ(entry("sub").count.value, 99);
  EXPECT_EQ(core->groupRefreshes, 1);

  // A missing directory is made.
  setProviders({withPath("new", "deep/er/new.yaml")});
  // The picker hands out copies, so the second upload receives the same file without setting it
  // again.
  auto second = startProbe(actions.upload(entry("new")));
  ASSERT_TRUE(second.done());
  EXPECT_TRUE(fs::exists(home / "deep" / "er" / "new.yaml"));
}

TEST_F(ProviderActions, AFileThatIsNotUtf8WritesNothingAndTellsTheCoreNothing) {
  qirvo::test::writeFile(home / "sub.yaml", "old");
  setProviders({withPath("sub", "sub.yaml")});
  // The length is given explicitly: two ASCII bytes followed by 0xFF and 0xFE, which cannot occur
  // in UTF-8. The valid start shows that the whole content is checked.
  picker->picked = ui::PickedFile{"/downloads/x.bin", QByteArray("ok\xff\xfe", 4)};
  auto run = startProbe(actions.upload(entry("sub")));
  EXPECT_FALSE(answerErrorDialog().isEmpty());
  ASSERT_TRUE(run.done());
  // Decoding comes before the write, so the old file is still complete when the upload fails.
  EXPECT_EQ(qirvo::test::readFile(home / "sub.yaml"), "old");
  EXPECT_TRUE(core->sideLoads.empty());
  EXPECT_EQ(core->groupRefreshes, 0);
}

TEST_F(ProviderActions, APathLeavingTheHomeIsRefused) {
  qirvo::test::TempDir outside{"outside"};
  qirvo::test::writeFile(outside / "victim", "keep");
  // A link inside the home that points out of it: the path looks local as text and leaves the home
  // only once the link is resolved.
  fs::create_symlink(outside.path(), home / "link");
  picker->picked = ui::PickedFile{"/downloads/x.yaml", QByteArray("data")};
  // Four ways to miss the home: up through the parent, through the link, by an absolute path, and
  // "." for the home directory itself, which is no file inside it.
  for (const std::string& path : {std::string("../") + outside.path().filename().string() + "/victim",
                                  std::string("link/victim"), (outside / "victim").string(), std::string(".")}) {
    // Sets the provider afresh for each path, so a refused upload leaves nothing behind for the
    // next.
    setProviders({withPath("sub", path)});
    auto run = startProbe(actions.upload(entry("sub")));
    EXPECT_FALSE(answerErrorDialog().isEmpty()) << path;
    ASSERT_TRUE(run.done());
    EXPECT_EQ(qirvo::test::readFile(outside / "victim"), "keep") << path;
  }
  EXPECT_TRUE(core->sideLoads.empty());
}

TEST_F(ProviderActions, AFailingWriteKeepsWhatWasThereAndTellsTheCoreNothing) {
  // The replacement cannot land: a directory holds the provider's path (the
  // tests run as root, so permissions would not stop the write).
  fs::create_directories(home / "sub.yaml");
  // A file inside makes the directory non-empty, so it can neither be replaced by a file nor
  // quietly removed without the check below noticing.
  qirvo::test::writeFile(home / "sub.yaml" / "old", "old");
  setProviders({withPath("sub", "sub.yaml")});
  picker->picked = ui::PickedFile{"/downloads/x.yaml", QByteArray("new")};
  auto run = startProbe(actions.upload(entry("sub")));
  EXPECT_FALSE(answerErrorDialog().isEmpty());
  ASSERT_TRUE(run.done());
  EXPECT_EQ(qirvo::test::readFile(home / "sub.yaml" / "old"), "old");
  std::size_t leftovers = 0;
  // The home held only sub.yaml before the upload, so any other name in it must be a remainder of
  // the failed write.
  for (const auto& e : fs::directory_iterator(home.path())) leftovers += e.path().filename() != "sub.yaml";
  EXPECT_EQ(leftovers, 0u) << "no temporary file is left beside it";
  EXPECT_TRUE(core->sideLoads.empty());
}

TEST_F(ProviderActions, ACancelledPickerStillRefreshesTheGroups) {
  setProviders({withPath("sub", "sub.yaml")});
  // No picked file is how the picker reports that the user cancelled.
  picker->picked = std::nullopt;
  auto run = startProbe(actions.upload(entry("sub")));
  ASSERT_TRUE(run.done());
  EXPECT_EQ(picker->asked.size(), 1u);
  // Cancelling is not an error: nothing is written or side-loaded, but the upload still runs to
  // its closing refresh of the groups, which failed uploads skip.
  EXPECT_EQ(core->groupRefreshes, 1);
  EXPECT_TRUE(core->sideLoads.empty());
  EXPECT_EQ(entry("sub").count.value, 3) << "unchanged";
}

}  // namespace
}  // namespace qirvo::proxies
