// The core's privilege set-up against the emulator: osascript's administrator
// prompt and script, stat's view of emulated ownership, chmod. No test may leave
// a set-ID bit or a changed owner on a real file.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/tools/standins/macos/emulator_fixture.h"

namespace qirvo::macos_tools::test {
namespace {

using Argv = std::vector<std::string>;
// Gives owner, group and mode in one text, such as "root:admin -rwsr-xr-x", so that one string
// comparison covers all three.
constexpr const char* kStatFormat = "%Su:%Sg %Sp";

// The argument list the app builds for a list of command prefixes and a path.
Argv adminScript(const std::vector<std::string>& prefixes, const std::string& path) {
  // Two prefixes "/usr/sbin/chown root:admin " and "/bin/chmod u+s " give: "/usr/sbin/chown
  // root:admin " & quotedPath & " && " & "/bin/chmod u+s " & quotedPath. Each prefix must end in a
  // blank, since the quoted path follows it directly.
  std::string joined;
  for (const auto& p : prefixes) joined += (joined.empty() ? "" : " & \" && \" & ") + ("\"" + p + "\" & quotedPath");
  // The path stays outside the script text: it arrives as item 1 of argv, and "quoted form of"
  // turns it into one shell word. Quotes, dollar signs or backticks in a file name thus never
  // become script.
  return {"osascript", "-e", "on run argv", "-e", "set targetPath to item 1 of argv", "-e",
          "set quotedPath to quoted form of targetPath", "-e",
          "do shell script " + joined + " with administrator privileges", "-e", "end run", path};
}

// The owner change comes first because chown can clear set-ID bits, and the && keeps chmod from
// running when chown fails.
Argv authorize(const std::string& path) { return adminScript({"/usr/sbin/chown root:admin ", "/bin/chmod u+s "}, path); }

// Ownership first, then the file's hash checked, then set-user-ID; path and hash as run arguments.
Argv verifiedAuthorize(const std::string& path, const std::string& hash) {
  // The shell gets: chown && [ "$(shasum of the path, first field)" = hash ] && chmod. shasum
  // prints the hash followed by the file name, so cut keeps only what stands before the first
  // blank. The -h flags make chown and chmod act on a symbolic link itself, not on the file it
  // points to.
  return {"osascript", "-e", "on run argv", "-e", "set targetPath to item 1 of argv", "-e",
          "set expectedHash to item 2 of argv", "-e", "set quotedPath to quoted form of targetPath", "-e",
          "do shell script \"/usr/sbin/chown -h root:admin \" & quotedPath & \" && [ \\\"$(/usr/bin/shasum -a 256 \" & "
          "quotedPath & \" | /usr/bin/cut -d ' ' -f 1)\\\" = \" & quoted form of expectedHash & \" ] && /bin/chmod -h "
          "u+s \" & quotedPath with administrator privileges",
          "-e", "end run", path, hash};
}

std::string me() {
  // Falls back to the numeric id as text when the user has no passwd entry, so the pointer is
  // never used while null.
  const passwd* pw = getpwuid(geteuid());
  return pw ? pw->pw_name : std::to_string(geteuid());
}

class PrivilegeTest : public EmulatorTest {
 protected:
  // The blank in "home dir" makes every script in these tests depend on correct quoting of the
  // path.
  std::filesystem::path core = dir / "home dir" / "QirvoVPNCore";

  void SetUp() override { install(core, "core v1"); }

  static void install(const std::filesystem::path& path, const std::string& content) {
    qirvo::test::writeFile(path, content);
    // Replaces the whole mode, so the expected "-rwxr-xr-x" does not depend on the umask of the
    // machine running the test.
    std::filesystem::permissions(path, std::filesystem::perms(0755));
  }

  std::string statOf(const std::filesystem::path& path) {
    auto r = run({"stat", "-f", kStatFormat, path.string()});
    // Cuts the trailing newline. Empty output, as for a missing file, is returned unchanged:
    // size() - 1 would wrap around there.
    return r.out.empty() ? r.out : r.out.substr(0, r.out.size() - 1);
  }
};

TEST_F(PrivilegeTest, GrantedAuthorisationShowsRootOwnershipAndSetUserId) {
  // The last name would break a single-quoted or double-quoted word, expand $HOME or run id if it
  // reached the shell unquoted.
  const std::vector<std::string> names = {"QirvoVPNCore", "with blanks core", "it's \"quoted\" $HOME `id` core"};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const auto path = dir / "home dir" / name;
    install(path, "core");
    EXPECT_EQ(statOf(path), me() + ":staff -rwxr-xr-x") << "a fresh copy is the user's";
    auto r = run(authorize(path.string()));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The "s" in the owner's execute place stands for set-user-ID and execute together. Without
    // execute permission it would be a capital "S".
    EXPECT_EQ(statOf(path), "root:admin -rwsr-xr-x");
  }
  const auto journal = box.calls("osascript");
  // Stops here on a wrong count, as journal[2] below would otherwise read past the end.
  ASSERT_EQ(journal.size(), names.size());
  EXPECT_EQ(journal[2].back(), (dir / "home dir" / names[2]).string()) << "the path only as the last argument";
}

TEST_F(PrivilegeTest, PromptModes) {
  struct Mode {
    std::string mode;
    int exitCode;
    std::string err;
    // Whether core should show root ownership and the set-user-ID bit after the run.
    bool owned;
  };
  // The rows share one core file, installed once before the test. "grant" has to stay last: after
  // it the file is owned, and a refused row could no longer show that nothing changed.
  const std::vector<Mode> modes = {
      {"deny", 1, "0:42: execution error: User canceled. (-128)\n", false},
      {"fail", 1, "0:42: execution error: The administrator user name or password was incorrect. (-60007)\n", false},
      {"grant", 0, "", true},
  };
  for (const auto& m : modes) {
    SCOPED_TRACE(m.mode);
    box.setOsascript(m.mode);
    auto r = run(authorize(core.string()));
    EXPECT_EQ(r.exitCode, m.exitCode);
    EXPECT_EQ(r.err, m.err);
    EXPECT_EQ(statOf(core) == "root:admin -rwsr-xr-x", m.owned) << statOf(core);
  }
}

TEST_F(PrivilegeTest, DelayHoldsThePromptThenGrants) {
  box.setOsascript("delay", 200);
  const auto start = std::chrono::steady_clock::now();
  auto r = run(authorize(core.string()));
  // Only the lower bound is checked; how much longer the call takes depends on the load of the
  // machine.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(statOf(core), "root:admin -rwsr-xr-x");
}

TEST_F(PrivilegeTest, ReplacedFileLosesItsOwnership) {
  const std::string owned = "root:admin -rwsr-xr-x";
  const auto other = dir / "home dir" / "moved";
  struct Change {
    const char* name;
    std::function<void()> apply;
    bool keeps;
  };
  // A rename there and back leaves the same file with the same content. The last two rows put
  // identical "core v1" content at the path, so they show that equal content is not enough to keep
  // the ownership. Rows run in order on one file, each starting from what the one before left.
  const std::vector<Change> changes = {
      {"renamed away and back", [&] {
         std::filesystem::rename(core, other);
         std::filesystem::rename(other, core);
       }, true},
      {"rewritten in place", [&] {
         // The stream is a temporary, closed at the end of the statement, so the new bytes are on
         // disk before stat looks. "core v2" is as long as "core v1": the size alone does not give
         // the change away.
         std::ofstream(core, std::ios::trunc) << "core v2";
       }, false},
      {"replaced by another file", [&] {
         install(other, "core v1");
         std::filesystem::rename(other, core);
       }, false},
      {"deleted and copied afresh", [&] {
         std::filesystem::remove(core);
         install(core, "core v1");
       }, false},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    // Authorises anew for each row, because the row before may have dropped the ownership.
    ASSERT_EQ(run(authorize(core.string())).exitCode, 0);
    ASSERT_EQ(statOf(core), owned);
    c.apply();
    EXPECT_EQ(statOf(core) == owned, c.keeps) << statOf(core);
    if (!c.keeps) {
      // Dropping the ownership takes the set-user-ID bit with it; what shows is the real file's
      // owner and mode.
      EXPECT_EQ(statOf(core), me() + ":staff -rwxr-xr-x");
    }
  }
}

TEST_F(PrivilegeTest, HashCheckedScriptAuthorisesOnlyTheExpectedFile) {
  const std::string hash = "418e0d2f7626262067a05914aedb56fd29f8cadd35196f01ba9eed807c868900";  // SHA-256 of "core v1"
  auto good = run(verifiedAuthorize(core.string(), hash));
  EXPECT_EQ(good.exitCode, 0) << good.err;
  EXPECT_EQ(statOf(core), "root:admin -rwsr-xr-x");

  // Writing new content drops the ownership recorded by the good run. A set-user-ID bit seen after
  // the second run could therefore only come from that run. There chown succeeds, the hash
  // comparison fails and the && chain ends before chmod.
  install(core, "swapped core");
  auto bad = run(verifiedAuthorize(core.string(), hash));
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.err.find("execution error"), std::string::npos) << bad.err;
  EXPECT_EQ(statOf(core), "root:admin -rwxr-xr-x") << "owned, but the set-user-ID step never ran";
}

TEST_F(PrivilegeTest, AdministratorRemoveDeletesOnlyThatFile) {
  // Creates an ownership record first, so that the check for an empty list below has something to
  // lose.
  ASSERT_EQ(run(authorize(core.string())).exitCode, 0);
  auto r = run(adminScript({"/bin/rm -f "}, core.string()));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(std::filesystem::exists(core));
  EXPECT_TRUE(box.state()["ownership"].empty()) << "the record goes with the file";
  EXPECT_EQ(run(adminScript({"/bin/rm -f "}, core.string())).exitCode, 0) << "-f: a missing file is fine";
  // rm without -r refuses a directory even with -f, so the folder must survive and the script must
  // fail.
  auto dirResult = run(adminScript({"/bin/rm -f "}, (dir / "home dir").string()));
  EXPECT_EQ(dirResult.exitCode, 1);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "home dir"));
}

TEST_F(PrivilegeTest, NothingOutsideTheEmulatedCommandsRuns) {
  const auto marker = dir / "marker";
  // touch stands alone, after ";", after "||" and inside a command substitution. It is a real
  // program on the host, so a line handed on to a real shell would leave the marker behind.
  const std::vector<std::string> lines = {"/usr/bin/touch " + marker.string(),
                                          "/bin/chmod u+s x; /usr/bin/touch " + marker.string(),
                                          "/usr/sbin/chown root:admin x || /usr/bin/touch " + marker.string(),
                                          "echo $(/usr/bin/touch " + marker.string() + ")"};
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    auto r = run({"osascript", "-e", "do shell script \"" + line + "\" with administrator privileges"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("execution error"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(marker));
  }
  // Without administrator privileges chown is refused like any user's.
  auto user = run({"osascript", "-e", "on run argv", "-e", "do shell script \"/usr/sbin/chown root:admin \" & "
                   "quoted form of item 1 of argv", "-e", "end run", core.string()});
  EXPECT_NE(user.exitCode, 0);
}

// The statement forms the emulator reads, at the edges of each: an item index
// either side of the run arguments, a name that is not a word, an empty text.
TEST_F(PrivilegeTest, StatementFormsAndTheirFailures) {
  struct Row {
    const char* statement;
    const char* error;  // a part of the error text; none: the script runs
  };
  // The script is run with a single argument, "only", so 1 is the one valid index, and 0 and 2 are
  // its neighbours on either side.
  const Row rows[] = {
      {"set x to item 1 of argv", nullptr},
      {"set x_1 to item 1 of argv", nullptr},
      {"set x to item 0 of argv", "Can’t get item 0 of the run arguments. (-1728)"},
      {"set x to item 2 of argv", "Can’t get item 2 of the run arguments. (-1728)"},
      // Not an item of the run arguments: read as an expression.
      {"set x to item 1 of argvs", "The variable item is not defined. (-2753)"},
      {"set x to item of argv", "The variable item is not defined. (-2753)"},
      {"set x to ", "The emulator does not understand \"set x to\""},  // lines are trimmed
      {"set  x to 1", "The emulator does not understand"},
      {"set x-y to 1", "The emulator does not understand"},
      {"do shell script ", "The emulator does not understand"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.statement);
    // The statement sits inside a run handler because argv is defined only there.
    auto r = run({"osascript", "-e", "on run argv", "-e", row.statement, "-e", "end run", "only"});
    if (!row.error) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      continue;
    }
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find(row.error), std::string::npos) << r.err;
  }
}

TEST_F(PrivilegeTest, ChmodChangesPermissionsAndOnlyRecordsSetId) {
  // Starts without execute bits so that +x has something to do: 0644 with 0111 added is 0755.
  std::filesystem::permissions(core, std::filesystem::perms(0644));
  EXPECT_EQ(out({"chmod", "+x", core.string()}), "");
  EXPECT_EQ(std::filesystem::status(core).permissions(), std::filesystem::perms(0755));
  EXPECT_EQ(statOf(core), me() + ":staff -rwxr-xr-x");
  out({"chmod", "u+s", core.string()});
  EXPECT_EQ(statOf(core), me() + ":staff -rwsr-xr-x") << "recorded, not set";
  // A three-digit mode names no set-ID bits and so clears the recorded one.
  out({"chmod", "755", core.string()});
  EXPECT_EQ(statOf(core), me() + ":staff -rwxr-xr-x");
  // The leading 4 goes into the record only, the 750 onto the real file.
  out({"chmod", "4750", core.string()});
  EXPECT_EQ(statOf(core), me() + ":staff -rwsr-x---");
  // permissions() includes the set-ID bits, so equality with plain 0750 proves that the real file
  // never got the 04000 bit.
  EXPECT_EQ(std::filesystem::status(core).permissions(), std::filesystem::perms(0750));

  // From here core counts as root's, and the plain chmod below must be refused with the mode left
  // as it was.
  ASSERT_EQ(run(authorize(core.string())).exitCode, 0);
  auto refused = run({"chmod", "-x", core.string()});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("Operation not permitted"), std::string::npos) << refused.err;
  EXPECT_EQ(statOf(core), "root:admin -rwsr-x---");
}

TEST_F(PrivilegeTest, StatFormatsAndFailures) {
  auto missing = run({"stat", "-f", kStatFormat, (dir / "nope").string()});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_TRUE(missing.out.empty());
  EXPECT_NE(missing.err.find("No such file or directory"), std::string::npos);
  // "core v1" is 7 bytes long, and %N repeats the path as it was given.
  EXPECT_EQ(out({"stat", "-f", "%z %N", core.string()}), "7 " + core.string() + "\n");
  // Sets the folder's mode explicitly, since a new folder's mode depends on the umask.
  std::filesystem::permissions(dir / "home dir", std::filesystem::perms(0755));
  EXPECT_EQ(out({"stat", "-f", kStatFormat, (dir / "home dir").string()}), me() + ":staff drwxr-xr-x\n");
}

}  // namespace
}  // namespace qirvo::macos_tools::test
