// The installed core copy and its administrator privileges, against the macOS
// tools emulator in a private sysroot: stat's emulated ownership, osascript's
// prompt and script, chmod. No test may leave a set-ID bit or a foreign owner.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoroTask>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "app/core/install/admin_permission_service.h"
#include "app/platform/command_runner.h"
#include "app/platform/durable_file.h"
#include "app/platform/faulting_file_operations.h"
#include "app/platform/macos_tool_paths.h"
#include "app/shell/startup/app_path.h"
#include "tests/support/async_probe.h"
#include "tests/support/set_id_guard.h"
#include "tests/support/temp_dir.h"
#include "tools/standins/macos/macos_tools_sandbox.h"

namespace qirvo::core {
namespace {

using macos_tools::MacosToolsSandbox;
using platform::FaultingFileOperations;
using platform::FileCall;
namespace fs = std::filesystem;

// The owner, group and mode as stat prints them for the format "%Su:%Sg %Sp". The s in the owner's
// triplet stands for set-user-ID together with execute.
constexpr const char* kOwned = "root:admin -rwsr-xr-x";

// The path here holds a blank, both kinds of quote, a variable and backticks. The script text must
// stay constant whatever the path is, so AppleScript receives the path as an item of argv and
// quotes it for the shell itself.
TEST(AdministratorScript, ElevenArgumentsWithThePathOnlyLast) {
  const QString path = QStringLiteral("/Users/a b/it's \"q\" $HOME `id`/QirvoVPNCore");
  const QStringList args = runWithAdministratorPrivileges(
      {QStringLiteral("/usr/sbin/chown root:admin "), QStringLiteral("/bin/chmod u+s ")}, path);
  const QStringList expected{
      "-e", "on run argv", "-e", "set targetPath to item 1 of argv", "-e", "set quotedPath to quoted form of targetPath",
      "-e",
      "do shell script \"/usr/sbin/chown root:admin \" & quotedPath & \" && \" & \"/bin/chmod u+s \" & quotedPath "
      "with administrator privileges",
      "-e", "end run", path};
  EXPECT_EQ(args, expected);
  // Stops one short of the end, because the last argument is the path and is expected to contain
  // $HOME.
  for (qsizetype i = 0; i + 1 < args.size(); ++i) EXPECT_FALSE(args[i].contains(QStringLiteral("$HOME"))) << i;

  // With a single prefix there is nothing to join, so the shell line has no "&&". Index 7 is the
  // text after the fourth -e, since the flags sit at 0, 2, 4 and 6.
  const QStringList one = runWithAdministratorPrivileges({QStringLiteral("/bin/rm -f ")}, path);
  EXPECT_EQ(one[7], QStringLiteral("do shell script \"/bin/rm -f \" & quotedPath with administrator privileges"));
}

// Caught by hand instead of with EXPECT_THROW, so that the wording of the message can be compared
// too.
TEST(AdministratorScript, NoPrefixesIsAnArgumentError) {
  try {
    runWithAdministratorPrivileges({}, QStringLiteral("/x"));
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "commandPrefixes: must not be empty");
  }
}

TEST(AdministratorScript, OwnershipIsReadFromStat) {
  // The rows vary one thing at a time: the wrong group, a plain x where the s belongs, surrounding
  // white space (accepted), empty output, another owner, and an owner that merely ends in "root".
  // The last one fails a check that searches for the text anywhere in the output.
  const struct {
    const char* output;
    bool owned;
  } rows[] = {
      {"root:wheel -rwsr-xr-x", false}, {"root:admin -rwxr-xr-x", false}, {"root:admin -rwsr-xr-x", true},
      {"  root:admin -rwsr-xr-x\n", true}, {"", false}, {"alice:staff -rwsr-xr-x", false},
      {"xroot:admin -rwsr-xr-x", false},
  };
  for (const auto& r : rows) EXPECT_EQ(statShowsAdminOwnership(QString::fromUtf8(r.output)), r.owned) << r.output;
}

// One captured log call. The callback's middle argument is dropped, as no test here looks at it.
struct Line {
  AdminPermissionService::LogLevel level;
  QString message;
};

// Drives the real service through the emulated tools. The service works on the fixture's own paths
// and files objects: a test sees its path switch through paths.corePath() and makes its file calls
// fail through files.failAt(). Both are therefore declared ahead of it, and so are destroyed after
// it.
class AdminPermissionTest : public testing::Test {
 protected:
  // First among the members, because the guard, the sandbox and the two directories below are all
  // built from its path. It also goes last on destruction.
  test::TempDir dir{"admin-perm"};
  test::SetIdGuard setIdGuard{dir.path()};
  MacosToolsSandbox box{dir.path() / "root"};
  fs::path bundle = dir.path() / "bundle";
  fs::path home = dir.path() / "home dir";
  shell::AppPath paths{QString::fromStdString(bundle.string()), QString::fromStdString(home.string())};
  platform::ProcessCommandRunner runner;
  FaultingFileOperations files;
  std::vector<Line> lines;
  // The lambda captures this and appends to lines, which must already exist when the service is
  // constructed.
  AdminPermissionService service{paths, runner, files,
                                 [this](AdminPermissionService::LogLevel level, const QString&, const QString& m) {
                                   lines.push_back({level, m});
                                 }};

  fs::path installed() const { return home / "QirvoVPNCore"; }
  fs::path hashFile() const { return home / ".core_hash"; }

  void SetUp() override {
    // The environment belongs to the whole process, so TearDown has to take the variable out again
    // before another test runs.
    qputenv("QIRVO_TOOL_ROOT", QByteArray::fromStdString(box.root().string()));
    ship("core v1");
  }
  void TearDown() override { qunsetenv("QIRVO_TOOL_ROOT"); }

  // Plays an application update: calling it again replaces the shipped core, and shippedHash()
  // follows because it reads the file afresh each time.
  void ship(const std::string& content) {
    test::writeFile(bundle / "QirvoVPNCore", content);
    fs::permissions(bundle / "QirvoVPNCore", fs::perms(0755));
  }
  std::string shippedHash() const { return platform::sha256OfFile(bundle / "QirvoVPNCore"); }

  // Runs a task to its end on the test's event loop and returns its result. The wait is checked
  // with EXPECT, since gtest's ASSERT macros return void and cannot be used in a function that
  // returns T.
  template <typename T>
  T await(QCoro::Task<T> task) {
    auto probe = test::startProbe(std::move(task));
    EXPECT_TRUE(test::spinUntil([&] { return probe.done(); }, std::chrono::seconds(20)));
    return probe.value();
  }
  // Looks for a substring in what was captured since the last lines.clear(). Without that clear, a
  // line from an earlier step would satisfy a later check.
  bool logged(const QString& text) const {
    for (const auto& l : lines)
      if (l.message.contains(text)) return true;
    return false;
  }
  // Asks the emulated stat through the runner rather than calling ::stat, which would report the
  // real owner and not the emulated one.
  std::string statOf(const fs::path& path) {
    auto r = await(runner.run(QString::fromLatin1(platform::kStatPath), {"-f", "%Su:%Sg %Sp", QString::fromStdString(path.string())}));
    return r.stdoutText.trimmed().toStdString();
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A copy in place with its hash file, as a finished earlier install leaves it.
  void installAndAuthorise() {
    // ASSERT leaves this helper and not the test that called it, so a failure here is recorded
    // while the caller carries on.
    ASSERT_TRUE(await(service.installCoreCopy()));
    ASSERT_EQ(await(service.authorize(QString::fromStdString(installed().string()))), AuthorizeCode::success);
    ASSERT_TRUE(await(service.hasAdminOwnership()));
  }
};

// The steps build on one another: each starts from the installed file and hash file that the step
// before it left behind.
TEST_F(AdminPermissionTest, CopyDecisions) {
  // Installed file missing: copied even with a matching hash file.
  test::writeFile(hashFile(), shippedHash());
  EXPECT_EQ(paths.corePath(), QString::fromStdString((bundle / "QirvoVPNCore").string()));
  EXPECT_TRUE(await(service.installCoreCopy()));
  EXPECT_TRUE(logged("External core not found, will copy"));
  EXPECT_EQ(paths.corePath(), QString::fromStdString(installed().string()));
  EXPECT_EQ(read(installed()), "core v1");
  EXPECT_EQ(read(hashFile()), shippedHash());
  // The word struct is needed, because a function named stat hides the type. The mask 0111 covers
  // the execute bits of owner, group and others, and all three must be set.
  struct stat st {};
  ASSERT_EQ(::stat(installed().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0111u) << "executable";

  // Hash file equal: skipped.
  lines.clear();
  EXPECT_FALSE(await(service.installCoreCopy()));
  EXPECT_TRUE(logged("External core hash matches, skip copy"));

  // Hash file missing: copied, the line shows null.
  fs::remove(hashFile());
  lines.clear();
  EXPECT_TRUE(await(service.installCoreCopy()));
  EXPECT_TRUE(logged(QString::fromStdString("Core hash mismatch (installed: null, bundled: " + shippedHash() +
                                            "), will update")));

  // The shipped core changed: copied anew.
  ship("core v2");
  // The hash file still names "core v1" at this point, so it no longer equals the hash of the
  // shipped file and the copy is made.
  EXPECT_TRUE(await(service.installCoreCopy()));
  EXPECT_EQ(read(installed()), "core v2");
  EXPECT_EQ(read(hashFile()), shippedHash());
}

TEST_F(AdminPermissionTest, SwappedFileOrLinkWithAMatchingHashFileIsReplaced) {
  ASSERT_TRUE(await(service.installCoreCopy()));
  // The temporary stream is destroyed at the end of the statement, so the bytes are on file before
  // the next call reads them.
  std::ofstream(installed(), std::ios::trunc) << "evil";
  EXPECT_TRUE(await(service.installCoreCopy())) << "the hash file alone does not vouch for the file";
  EXPECT_EQ(read(installed()), "core v1");

  const fs::path target = dir.path() / "elsewhere";
  test::writeFile(target, "core v1");
  fs::remove(installed());
  // The target has the same bytes as the shipped core, so a hash taken through the link would
  // match. Only the check for a link can tell the two apart.
  fs::create_symlink(target, installed());
  EXPECT_TRUE(await(service.installCoreCopy()));
  EXPECT_FALSE(fs::is_symlink(installed())) << "the link itself is replaced";
  EXPECT_EQ(read(installed()), "core v1");
  EXPECT_EQ(read(target), "core v1") << "its target untouched";
}

// Returns false since nothing was copied, yet corePath() already points into the home directory,
// where no file exists.
TEST_F(AdminPermissionTest, MissingShippedCoreStillSwitchesToTheInstalledPath) {
  fs::remove(bundle / "QirvoVPNCore");
  EXPECT_FALSE(await(service.installCoreCopy()));
  EXPECT_TRUE(logged("Bundled core not found at: "));
  EXPECT_EQ(paths.corePath(), QString::fromStdString(installed().string()));
  EXPECT_FALSE(fs::exists(installed()));
}

TEST_F(AdminPermissionTest, UndeletableOldCoreIsRemovedWithAdministratorThenCopied) {
  ASSERT_TRUE(await(service.installCoreCopy()));
  ship("core v2");
  box.clearJournal();
  // An unlink refused with EACCES is what sends the service to osascript for the removal. Without
  // it there would be no prompt to record.
  files.failAt(FileCall::unlink, EACCES, 1, "QirvoVPNCore");
  EXPECT_TRUE(await(service.installCoreCopy()));
  const auto calls = box.calls("osascript");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0][7].find("\"/bin/rm -f \" & quotedPath"), std::string::npos);
  EXPECT_EQ(calls[0].back(), installed().string());
  EXPECT_EQ(read(installed()), "core v2");

  // A refused removal is logged; the copy is tried all the same.
  ship("core v3");
  box.setOsascript("deny");
  files.failAt(FileCall::unlink, EACCES, 1, "QirvoVPNCore");
  // The result is true although the removal was refused: the new bytes still end up at the
  // installed path, as the read below shows.
  EXPECT_TRUE(await(service.installCoreCopy()));
  EXPECT_TRUE(logged("Failed to remove old core with admin: 0:"));
  EXPECT_EQ(read(installed()), "core v3");
}

TEST_F(AdminPermissionTest, FailedCopyKeepsTheHashFile) {
  ASSERT_TRUE(await(service.installCoreCopy()));
  const std::string oldHash = read(hashFile());
  ship("core v2");
  // A copy can fail while writing the bytes or while moving the finished file into place. In both
  // cases the hash file must go on naming the old core, so that the next call still sees a
  // mismatch.
  for (FileCall call : {FileCall::write, FileCall::rename}) {
    SCOPED_TRACE(platform::fileCallName(call));
    lines.clear();
    files.failAt(call, ENOSPC, 1, "QirvoVPNCore");
    EXPECT_FALSE(await(service.installCoreCopy()));
    EXPECT_TRUE(logged("Failed to copy core: "));
    EXPECT_EQ(read(hashFile()), oldHash);
  }
  // The hash write failing also leaves the old one, so the next start copies again.
  files.failAt(FileCall::rename, EIO, 1, ".core_hash");
  EXPECT_FALSE(await(service.installCoreCopy()));
  EXPECT_EQ(read(hashFile()), oldHash);
  // The injected failure is used up by now, so the same call succeeds and brings the hash file up
  // to date.
  EXPECT_TRUE(await(service.installCoreCopy()));
  EXPECT_EQ(read(hashFile()), shippedHash());
}

TEST_F(AdminPermissionTest, AuthorisationMakesTheCopyOwnedOnceAndOnlyWhileUnchanged) {
  ASSERT_TRUE(await(service.installCoreCopy()));
  EXPECT_FALSE(await(service.hasAdminOwnership())) << "a fresh copy is the user's";
  EXPECT_EQ(await(service.ensureAuthorized()), AuthorizeCode::success);
  EXPECT_EQ(statOf(installed()), kOwned);
  EXPECT_TRUE(await(service.hasAdminOwnership()));
  // Emptied so that the journal holds just the second ensureAuthorized(). That call answers none
  // and must not raise a prompt.
  box.clearJournal();
  EXPECT_EQ(await(service.ensureAuthorized()), AuthorizeCode::none);
  EXPECT_TRUE(box.calls("osascript").empty());

  const auto calls = box.calls("stat");
  ASSERT_FALSE(calls.empty());
  // The format matters as much as the path: statShowsAdminOwnership() expects exactly the text it
  // yields.
  EXPECT_EQ(calls.back(), (std::vector<std::string>{"-f", "%Su:%Sg %Sp", installed().string()}));
}

TEST_F(AdminPermissionTest, RefusalOrFailureIsAnError) {
  ASSERT_TRUE(await(service.installCoreCopy()));
  // A refused prompt and a failing script give the caller the same answer, and neither may leave
  // the copy looking owned.
  for (const char* mode : {"deny", "fail"}) {
    SCOPED_TRACE(mode);
    box.setOsascript(mode);
    lines.clear();
    EXPECT_EQ(await(service.ensureAuthorized()), AuthorizeCode::error);
    EXPECT_TRUE(logged("macOS authorize failed: "));
    EXPECT_FALSE(await(service.hasAdminOwnership()));
  }
}

TEST_F(AdminPermissionTest, PathsWithShellCharactersReachTheToolsIntact) {
  // A shell that saw these names unquoted would split the first and expand the third.
  for (const char* name : {"with blanks", "it's \"quoted\"", "$HOME `id` $(id)"}) {
    SCOPED_TRACE(name);
    const fs::path h = dir.path() / name;
    shell::AppPath p{QString::fromStdString(bundle.string()), QString::fromStdString(h.string())};
    // A service of its own for each home directory. It shares the fixture's runner, so its tool
    // calls land in the same sandbox journal.
    AdminPermissionService s{p, runner, files, [](auto, const QString&, const QString&) {}};
    ASSERT_TRUE(await(s.installCoreCopy()));
    box.clearJournal();
    EXPECT_EQ(await(s.ensureAuthorized()), AuthorizeCode::success);
    EXPECT_EQ(statOf(h / "QirvoVPNCore"), kOwned);
    EXPECT_TRUE(await(s.hasAdminOwnership()));
    const auto calls = box.calls("osascript");
    ASSERT_EQ(calls.size(), 1u);
    // The authorising script takes two run arguments where the removal takes one: twelve arguments
    // of script, then the path at 12 and the expected hash at 13. The hash lets the script check
    // the file again after the prompt.
    ASSERT_EQ(calls[0].size(), 14u);
    EXPECT_EQ(calls[0][12], (h / "QirvoVPNCore").string()) << "the path only as a run argument";
    EXPECT_EQ(calls[0][13], shippedHash());
    for (size_t i = 0; i < 12; ++i) EXPECT_EQ(calls[0][i].find(name), std::string::npos) << i;
  }
}

TEST_F(AdminPermissionTest, FileSwappedWhileThePromptWaitsNeverGetsSetUserId) {
  ASSERT_TRUE(await(service.installCoreCopy()));
  // Keeps osascript busy long enough for the swap below to happen after the task has started and
  // before the script touches the file.
  box.setOsascript("delay", 400);
  auto probe = test::startProbe(service.ensureAuthorized());
  // Swapped for other bytes while the administrator prompt is up.
  const fs::path other = home / "swap";
  test::writeFile(other, "evil");
  fs::permissions(other, fs::perms(0755));
  // Prepared beside the core and then renamed over it, so the path changes from the old bytes to
  // the new in one step and is never half written.
  fs::rename(other, installed());
  ASSERT_TRUE(test::spinUntil([&] { return probe.done(); }, std::chrono::seconds(20)));
  EXPECT_EQ(probe.value(), AuthorizeCode::error);
  EXPECT_EQ(statOf(installed()), "root:admin -rwxr-xr-x") << "owner changed, but the hash check held the bit back";
  EXPECT_FALSE(await(service.hasAdminOwnership()));
}

// Ownership alone does not count. The copy must also match the core shipped now, or an old version
// would go on running with root's rights after an update.
TEST_F(AdminPermissionTest, OwnedCopyOfAnotherShippedCoreCountsAsNotOwned) {
  installAndAuthorise();
  ship("core v2");  // an update of the application; the old copy is still root's
  EXPECT_EQ(statOf(installed()), kOwned);
  EXPECT_FALSE(await(service.hasAdminOwnership()));
}

TEST_F(AdminPermissionTest, AToolThatCannotStartIsTheCallersError) {
  ASSERT_TRUE(await(service.installCoreCopy()));
  box.setStartable("stat", false);
  // Started as a probe and not through await(), which would ask for the value of a task that ended
  // in an exception. The exception keeps "could not find out" apart from the plain answer false.
  auto probe = test::startProbe(service.hasAdminOwnership());
  ASSERT_TRUE(test::spinUntil([&] { return probe.done(); }));
  EXPECT_TRUE(probe.failed<std::runtime_error>());
}

}  // namespace
}  // namespace qirvo::core
