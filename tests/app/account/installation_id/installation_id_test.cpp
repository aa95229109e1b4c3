// The installation id against real files in a scratch directory: what a file
// must hold to be kept, when it is rewritten, and one id per process whatever
// fails or overlaps.
#include <gtest/gtest.h>

#include <QCoroTask>

#include <filesystem>
#include <sys/stat.h>

#include "app/account/session/installation_id.h"
#include "app/platform/faulting_file_operations.h"
#include "app/state/async/completer.h"
#include "app/state/util/random_uuid.h"
#include "tests/app/config/wait_task.h"
#include "tests/app/state/persist/fake_secure_host.h"
#include "tests/support/temp_dir.h"

namespace qirvo::account {
namespace {

using config::test::waitOrThrow;
using platform::FaultingFileOperations;
using platform::FileCall;

constexpr const char* kValid = "0f8e2a4c-1b3d-4e5f-9a7b-6c8d0e1f2a3b";
const std::string kInvalidWarning = "[WARNING] [InstallationId] Invalid installation ID file content, regenerating";
const std::string kFailedWarning = "[WARNING] [InstallationId] Failed to load/persist installation ID: ";

shell::DirectoryLookup directoryAt(const std::filesystem::path& dir) {
  return [dir]() -> QCoro::Task<std::optional<QString>> { co_return QString::fromStdString(dir.string()); };
}

class InstallationIdTest : public ::testing::Test {
 protected:
  void SetUp() override { shell::viewerLogBuffer().clear(); }
  InstallationId make(const std::filesystem::path& dir) {
    return InstallationId({.applicationSupport = directoryAt(dir), .files = &files});
  }
  std::filesystem::path idFile() const { return tmp / kInstallationIdFileName; }
  int writes() const { return files.count(FileCall::rename); }

  test::TempDir tmp{"installation-id"};
  FaultingFileOperations files;
};

TEST(InstallationIdPattern, AcceptsOnlyLowerCaseVersion4IdsAsTheWholeText) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {kValid, true},
      {"0F8E2A4C-1B3D-4E5F-9A7B-6C8D0E1F2A3B", false},  // upper case
      {"0f8e2a4c-1b3d-4e5f-9A7b-6c8d0e1f2a3b", false},  // one upper-case digit
      {"0f8e2a4c-1b3d-5e5f-9a7b-6c8d0e1f2a3b", false},  // version 5
      {"0f8e2a4c-1b3d-4e5f-7a7b-6c8d0e1f2a3b", false},  // variant digit just below 8
      {"0f8e2a4c-1b3d-4e5f-8a7b-6c8d0e1f2a3b", true},   // lowest variant digit
      {"0f8e2a4c-1b3d-4e5f-ba7b-6c8d0e1f2a3b", true},   // highest variant digit
      {"0f8e2a4c-1b3d-4e5f-ca7b-6c8d0e1f2a3b", false},  // just above b
      {"0f8e2a4c-1b3d-4e5f-9a7b-6c8d0e1f2a3", false},   // 35 characters
      {"0f8e2a4c-1b3d-4e5f-9a7b-6c8d0e1f2a3b0", false}, // 37 characters
      {"0f8e2a4c-1b3d-4e5f-9a7b-6c8d0e1f2a3b\n", false},
      {"0f8e2a4c1b3d-4e5f-9a7b-6c8d0e1f2a3b0", false},  // a group boundary moved
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isInstallationId(QString::fromLatin1(c.text)), c.valid) << c.text;
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(isInstallationId(state::randomUuidV4()));
}

TEST_F(InstallationIdTest, AValidIdWithWhiteSpaceAroundIsKeptAndTheFileLeftAlone) {
  test::writeFile(idFile(), std::string("  ") + kValid + "\n");
  InstallationId ids = make(tmp.path());
  // The load, then the cache, more than once: reading the cache keeps it.
  for (int call = 0; call < 3; ++call) EXPECT_EQ(waitOrThrow(ids.get()), kValid) << "call " << call;
  EXPECT_EQ(test::readFile(idFile()), std::string("  ") + kValid + "\n");
  EXPECT_EQ(writes(), 0);
  EXPECT_EQ(files.count(FileCall::open), 1);  // one read: later calls use the cache
  EXPECT_EQ(test::loggedCount("InstallationId"), 0u);
}

TEST_F(InstallationIdTest, ContentThatIsNoIdIsReplacedWithAWarning) {
  for (const std::string& content : {std::string("0F8E2A4C-1B3D-4E5F-9A7B-6C8D0E1F2A3B"), std::string(""),
                                    std::string(" \n"), std::string("not an id")}) {
    shell::viewerLogBuffer().clear();
    test::writeFile(idFile(), content);
    InstallationId ids = make(tmp.path());
    const QString id = waitOrThrow(ids.get());
    EXPECT_TRUE(isInstallationId(id)) << content;
    EXPECT_EQ(test::readFile(idFile()), id.toStdString()) << content;  // no line end
    EXPECT_TRUE(test::logged(kInvalidWarning)) << content;
  }
}

TEST_F(InstallationIdTest, AMissingFileIsCreatedWithItsDirectoriesAndNoWarning) {
  const std::filesystem::path nested = tmp / "a" / "b";
  InstallationId ids = make(nested);
  const QString id = waitOrThrow(ids.get());
  EXPECT_TRUE(isInstallationId(id));
  EXPECT_EQ(test::readFile(nested / kInstallationIdFileName), id.toStdString());
  struct stat st {};
  ASSERT_EQ(::stat((nested / kInstallationIdFileName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(writes(), 1);
  EXPECT_EQ(test::loggedCount("InstallationId"), 0u);
  // A new process reads what this one wrote.
  EXPECT_EQ(waitOrThrow(make(nested).get()), id);
}

TEST_F(InstallationIdTest, AnUnusableDirectoryGivesOneUnwrittenIdForTheProcessAndTheNextProcessTriesAgain) {
  test::writeFile(tmp / "plain-file", "x");
  const std::filesystem::path blocked = tmp / "plain-file" / "support";  // its parent is a file
  InstallationId ids = make(blocked);
  const QString first = waitOrThrow(ids.get());
  EXPECT_TRUE(isInstallationId(first));
  EXPECT_EQ(waitOrThrow(ids.get()), first);
  EXPECT_EQ(test::loggedCount(kFailedWarning), 1u);
  EXPECT_EQ(writes(), 0);

  // A failing write (the disk refuses the rename) is the same kind of failure.
  shell::viewerLogBuffer().clear();
  files.failAt(FileCall::rename, EACCES);
  InstallationId refused = make(tmp.path());
  const QString second = waitOrThrow(refused.get());
  EXPECT_NE(second, first);
  EXPECT_EQ(waitOrThrow(refused.get()), second);
  EXPECT_EQ(test::loggedCount(kFailedWarning), 1u);
  EXPECT_FALSE(std::filesystem::exists(idFile()));

  const QString later = waitOrThrow(make(tmp.path()).get());  // the next start
  EXPECT_EQ(test::readFile(idFile()), later.toStdString());
}

TEST_F(InstallationIdTest, NoApplicationSupportDirectoryIsAFailureOfTheLoadOnly) {
  for (const std::optional<QString>& answer : {std::optional<QString>(), std::optional<QString>(QString())}) {
    shell::viewerLogBuffer().clear();
    InstallationId ids({.applicationSupport = [answer]() -> QCoro::Task<std::optional<QString>> { co_return answer; }});
    EXPECT_THROW(waitOrThrow(ids.loadOrCreate()), std::runtime_error);
    const QString id = waitOrThrow(ids.get());
    EXPECT_TRUE(isInstallationId(id));
    EXPECT_TRUE(test::logged(kFailedWarning + "Unable to get application support directory"));
  }
}

TEST_F(InstallationIdTest, OverlappingFirstCallsShareOneLoadAndOneWrite) {
  async::Completer<std::optional<QString>> platformAnswer;
  int lookups = 0;
  InstallationId ids({.applicationSupport =
                          [&]() -> QCoro::Task<std::optional<QString>> {
                            ++lookups;
                            co_return co_await platformAnswer.future();
                          },
                      .files = &files});
  auto both = [&]() -> QCoro::Task<std::pair<QString, QString>> {
    QCoro::Task<QString> a = ids.get();
    QCoro::Task<QString> b = ids.get();  // starts while the first waits for the platform
    platformAnswer.complete(QString::fromStdString(tmp.str()));
    QString first = co_await a;
    QString second = co_await b;
    co_return std::pair{first, second};
  };
  const auto [first, second] = waitOrThrow(both());
  EXPECT_EQ(first, second);
  EXPECT_EQ(lookups, 1);
  EXPECT_EQ(writes(), 1);
  EXPECT_EQ(test::readFile(idFile()), first.toStdString());
}

}  // namespace
}  // namespace qirvo::account
