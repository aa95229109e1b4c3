// What set commands leave behind, the journal, fault injection, concurrent
// writers and how a call finds its tool root.
#include <sys/stat.h>

#include <thread>

#include "app/platform/macos_tool_paths.h"
#include "tests/tools/standins/macos/emulator_fixture.h"

namespace qirvo::macos_tools::test {
namespace {

using Argv = std::vector<std::string>;
const std::string kNs = platform::kNetworksetupPath;
// Blanks and slashes in the name check that a service name is treated as one plain argument.
const std::string kLan = "USB 10/100/1000 LAN";

// Seven commands per service, a number the journal count in ConcurrentCommandsLoseNoUpdate relies
// on. The bypass text is passed as one argument, so "localhost,*.local" becomes a single entry and
// is not split at the comma.
std::vector<Argv> setAll(const std::string& s, const std::string& port, const std::string& bypass) {
  return {{kNs, "-setwebproxystate", s, "on"},         {kNs, "-setwebproxy", s, "127.0.0.1", port},
          {kNs, "-setsecurewebproxystate", s, "on"},   {kNs, "-setsecurewebproxy", s, "127.0.0.1", port},
          {kNs, "-setsocksfirewallproxystate", s, "on"}, {kNs, "-setsocksfirewallproxy", s, "127.0.0.1", port},
          {kNs, "-setproxybypassdomains", s, bypass}};
}

// Five commands, also counted by the concurrency test. They only switch the proxies off and send
// no server or port; the empty last argument empties the bypass list.
std::vector<Argv> clearAll(const std::string& s) {
  return {{kNs, "-setautoproxystate", s, "off"},
          {kNs, "-setwebproxystate", s, "off"},
          {kNs, "-setsecurewebproxystate", s, "off"},
          {kNs, "-setsocksfirewallproxystate", s, "off"},
          {kNs, "-setproxybypassdomains", s, ""}};
}

json twoServices() {
  // Index 0 is Wi-Fi and index 1 the LAN service, which the tests use when they look into
  // "services". A braced list of pairs that each begin with a string becomes a JSON object, a list
  // of such objects an array. Fields not given here are filled in by the emulator.
  return json{{"services", {{{"name", "Wi-Fi"}, {"device", "en0"}}, {{"name", kLan}, {"device", "en7"}}}}};
}

TEST_F(EmulatorTest, SetCommandsChangeWhatLaterGetsReturn) {
  box.setState(twoServices());
  for (const auto& argv : setAll("Wi-Fi", "7890", "localhost,*.local")) out(argv);
  EXPECT_EQ(out({kNs, "-getwebproxy", "Wi-Fi"}),
            "Enabled: Yes\nServer: 127.0.0.1\nPort: 7890\nAuthenticated Proxy Enabled: 0\n");
  EXPECT_EQ(out({kNs, "-getsocksfirewallproxy", "Wi-Fi"}),
            "Enabled: Yes\nServer: 127.0.0.1\nPort: 7890\nAuthenticated Proxy Enabled: 0\n");
  EXPECT_EQ(out({kNs, "-getproxybypassdomains", "Wi-Fi"}), "localhost,*.local\n");
  const std::string proxy = out({"scutil", "--proxy"});
  // The needles span several lines, so they check the order and the indentation of the keys as
  // well as their values.
  for (const char* line : {"  HTTPEnable : 1\n  HTTPPort : 7890\n  HTTPProxy : 127.0.0.1\n",
                           "  HTTPSEnable : 1\n  HTTPSPort : 7890\n  HTTPSProxy : 127.0.0.1\n",
                           "  SOCKSEnable : 1\n  SOCKSPort : 7890\n  SOCKSProxy : 127.0.0.1\n",
                           "    0 : localhost,*.local\n"})
    EXPECT_NE(proxy.find(line), std::string::npos) << line << proxy;
  // The other service must still show its untouched defaults.
  EXPECT_EQ(out({kNs, "-getwebproxy", kLan}), "Enabled: No\nServer: \nPort: 0\nAuthenticated Proxy Enabled: 0\n");

  for (const auto& argv : clearAll("Wi-Fi")) out(argv);
  const std::string cleared = out({"scutil", "--proxy"});
  for (const char* line : {"HTTPEnable : 0", "HTTPSEnable : 0", "SOCKSEnable : 0"})
    EXPECT_NE(cleared.find(line), std::string::npos) << cleared;
  // With no bypass domains the whole list is left out, not printed empty.
  EXPECT_EQ(cleared.find("ExceptionsList"), std::string::npos) << cleared;
  EXPECT_EQ(out({kNs, "-getproxybypassdomains", "Wi-Fi"}), "There aren't any bypass domains set on Wi-Fi.\n");

  // Setting a server alone switches that proxy on: setAll above always switched it on first.
  for (const std::string kind : {"webproxy", "securewebproxy", "socksfirewallproxy"}) {
    SCOPED_TRACE(kind);
    // All proxies are off at this point, and port 7891 differs from the earlier 7890, so neither
    // an old switch nor an old port can make the check pass.
    out({kNs, "-set" + kind, "Wi-Fi", "127.0.0.1", "7891"});
    EXPECT_EQ(out({kNs, "-get" + kind, "Wi-Fi"}),
              "Enabled: Yes\nServer: 127.0.0.1\nPort: 7891\nAuthenticated Proxy Enabled: 0\n");
  }
  for (const auto& argv : clearAll("Wi-Fi")) out(argv);

  out({kNs, "-setdnsservers", "Wi-Fi", "223.5.5.5", "2400:3200::1"});
  EXPECT_EQ(out({kNs, "-getdnsservers", "Wi-Fi"}), "223.5.5.5\n2400:3200::1\n");
  EXPECT_NE(out({platform::kScutilPath, "--dns"}).find("resolver #1\n  nameserver[0] : 223.5.5.5\n"), std::string::npos);
  out({kNs, "-setdnsservers", "Wi-Fi", "Empty"});
  EXPECT_EQ(out({kNs, "-getdnsservers", "Wi-Fi"}), "There aren't any DNS Servers set on Wi-Fi.\n");
  EXPECT_NE(out({platform::kScutilPath, "--dns"}).find("resolver #1\n  nameserver[0] : 192.168.1.1\n"), std::string::npos);

  out({kNs, "-setnetworkserviceenabled", kLan, "off"});
  // The asterisk marks a disabled service; the newlines on both sides make the match cover the
  // whole line.
  EXPECT_NE(out({kNs, "-listallnetworkservices"}).find("\n*" + kLan + "\n"), std::string::npos);
  EXPECT_EQ(box.state()["services"][1]["enabled"], false);

  // A call that changes nothing leaves the file (and anyone watching it) alone.
  struct stat before {}, after {};
  ASSERT_EQ(::stat((box.root() / "state.json").c_str(), &before), 0);
  // The web proxy has been off since the last clearAll, so this command has nothing to change.
  out({kNs, "-setwebproxystate", "Wi-Fi", "off"});
  ASSERT_EQ(::stat((box.root() / "state.json").c_str(), &after), 0);
  // Replacing the file by a new one would give it another inode number.
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(EmulatorTest, JournalKeepsEveryArgumentAsGiven) {
  box.setState(twoServices());
  // An empty argument, one with a comma and a service name with blanks: the kinds that get lost or
  // split if arguments are joined to one text and parsed again.
  const std::vector<Argv> calls = {{kNs, "-setproxybypassdomains", kLan, ""},
                                   {kNs, "-setproxybypassdomains", kLan, "a.example,b.example"},
                                   {kNs, "-getdnsservers", kLan},
                                   {platform::kScutilPath, "--dns"},
                                   {"ps", "-axo", "comm="}};
  for (const auto& argv : calls) run(argv);
  const auto journal = box.journal();
  // Ends the test on a wrong count, before the indexing below can go out of range.
  ASSERT_EQ(journal.size(), calls.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    // Leaves out the first element, the tool itself, which the journal keeps apart under "tool".
    EXPECT_EQ(journal[i]["args"].get<Argv>(), Argv(calls[i].begin() + 1, calls[i].end()));
    EXPECT_TRUE(journal[i]["timeMs"].is_number());
  }
  // The calls were made by full path, yet the journal is searched by the bare tool name.
  EXPECT_EQ(box.calls("networksetup").size(), 3u);
  EXPECT_EQ(journal[3]["tool"], "scutil");
  EXPECT_EQ(journal[4]["tool"], "ps");
  // The second set command replaced the empty list of the first one; the comma text is one array
  // element.
  EXPECT_EQ(box.state()["services"][1]["bypassDomains"], json({"a.example,b.example"}));
}

TEST_F(EmulatorTest, FaultsReplaceExitCodeOutputAndTiming) {
  box.setState(twoServices());
  // Names only the first two of the arguments passed below; the address and port that follow do
  // not keep the fault from matching.
  box.addFault({{"tool", "networksetup"}, {"args", {"-setwebproxy", kLan}}, {"exitCode", 14}, {"stderr", "boom\n"}});
  box.addFault({{"tool", "networksetup"}, {"args", {"-getdnsservers"}}, {"stdout", "8.8.4.4\n"}, {"times", 1}});
  // 1024 bytes repeated 256 times make 262144 bytes. The caller has to read while the tool is
  // still writing, or both would wait for each other.
  box.addFault({{"tool", "scutil"}, {"stdout", std::string(1024, 'x')}, {"stdoutRepeat", 256}});
  // Sets nothing but the error text, so the exit code and the normal output must stay as they are.
  box.addFault({{"tool", "route"}, {"stderr", "warning only\n"}});

  auto failed = run({kNs, "-setwebproxy", kLan, "127.0.0.1", "7890"});
  EXPECT_EQ(failed.exitCode, 14);
  EXPECT_EQ(failed.err, "boom\n");
  EXPECT_EQ(box.state()["services"][1]["webProxy"]["port"], 0) << "a failing call changes nothing";
  out({kNs, "-setwebproxy", "Wi-Fi", "127.0.0.1", "7890"});  // the fault is for the other service only
  EXPECT_EQ(box.state()["services"][0]["webProxy"]["port"], 7890);

  // A read that uses up a counted fault still leaves the state file alone (its
  // watchers would take a rewrite for a network change).
  const std::string stateBefore = qirvo::test::readFile(box.root() / "state.json");
  struct stat before {}, after {};
  ASSERT_EQ(::stat((box.root() / "state.json").c_str(), &before), 0);
  // The first read uses up the one permitted hit, the second gets the real answer.
  EXPECT_EQ(out({kNs, "-getdnsservers", "Wi-Fi"}), "8.8.4.4\n");
  EXPECT_EQ(out({kNs, "-getdnsservers", "Wi-Fi"}), "There aren't any DNS Servers set on Wi-Fi.\n") << "used up";
  ASSERT_EQ(::stat((box.root() / "state.json").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(qirvo::test::readFile(box.root() / "state.json"), stateBefore);
  EXPECT_EQ(box.state()["faults"][1]["times"], 1) << "the definition stays as it was set";
  // A change made by a tool keeps the count; setting the state anew starts it afresh.
  out({kNs, "-setdnsservers", "Wi-Fi", "1.1.1.1"});
  EXPECT_EQ(out({kNs, "-getdnsservers", "Wi-Fi"}), "1.1.1.1\n");
  box.setState(box.state());
  EXPECT_EQ(out({kNs, "-getdnsservers", "Wi-Fi"}), "8.8.4.4\n");
  EXPECT_EQ(out({kNs, "-getdnsservers", "Wi-Fi"}), "1.1.1.1\n");

  // This fault lists no arguments, so it applies to --dns too.
  EXPECT_EQ(out({platform::kScutilPath, "--dns"}).size(), 256u * 1024u) << "more than a pipe holds";
  auto warned = run({platform::kRoutePath, "-n", "get", "default"});
  EXPECT_EQ(warned.exitCode, 0);
  EXPECT_EQ(warned.err, "warning only\n");
  EXPECT_NE(warned.out.find("interface: en0"), std::string::npos);
}

TEST_F(EmulatorTest, SleepingCallOverrunsTheLimitAndIsStillJournalled) {
  box.addFault({{"tool", "networksetup"}, {"args", {"-setautoproxystate"}}, {"sleepMs", 2000}});
  const auto start = std::chrono::steady_clock::now();
  auto r = run({kNs, "-setautoproxystate", "Wi-Fi", "off"}, std::chrono::milliseconds(150));
  EXPECT_TRUE(r.timedOut);
  // 1500 ms lies between the limit of 150 and the sleep of 2000. Returning earlier shows that the
  // limit ended the call and not the tool itself.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  // The entry exists although the call never finished, so a cut-off command can still be traced.
  EXPECT_EQ(box.calls("networksetup"), std::vector<Argv>({{"-setautoproxystate", "Wi-Fi", "off"}}));

  // Sets a whole new state, which also removes the fault added above.
  box.setState(json{{"faults", {{{"tool", "ps"}, {"sleepMs", 120}}}}});
  const auto slowStart = std::chrono::steady_clock::now();
  EXPECT_FALSE(out({"ps", "-axo", "comm="}).empty());
  EXPECT_GE(std::chrono::steady_clock::now() - slowStart, std::chrono::milliseconds(120));
}

TEST_F(EmulatorTest, ToolWithoutItsLinkCannotStart) {
  box.setStartable("networksetup", false);
  auto r = run({kNs, "-listallnetworkservices"});
  // Not starting is reported separately from a non-zero exit code, with a text of its own.
  EXPECT_FALSE(r.started);
  EXPECT_FALSE(r.startError.empty());
  // No emulator process ran, so nothing could write an entry.
  EXPECT_TRUE(box.journal().empty());
  box.setStartable("networksetup", true);
  EXPECT_TRUE(run({kNs, "-listallnetworkservices"}).started);
}

TEST_F(EmulatorTest, ConcurrentCommandsLoseNoUpdate) {
  box.setState(twoServices());
  // The second round must change ports that the first one set, so an update lost there shows up as
  // 7000 instead of 7001.
  for (int round = 0; round < 2; ++round) {
    const std::string port = std::to_string(7000 + round);
    // Both services go into one batch of 14 commands. They all change the same state file: if two
    // read it at once and then wrote it back, one change would vanish.
    std::vector<Argv> batch = setAll("Wi-Fi", port, "w" + port);
    for (auto& argv : setAll(kLan, port, "l" + port)) batch.push_back(argv);
    std::vector<platform::RunResult> results(batch.size());
    std::vector<std::thread> threads;
    // The index is copied because the loop goes on changing it. The results vector has its full
    // size beforehand, so each thread writes only its own element and nothing is reallocated.
    for (size_t i = 0; i < batch.size(); ++i) threads.emplace_back([&, i] { results[i] = run(batch[i]); });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r.exitCode, 0) << r.err;
    const json state = box.state();
    for (int s = 0; s < 2; ++s) {
      const json& svc = state["services"][s];
      for (const char* kind : {"webProxy", "secureWebProxy", "socksProxy"}) {
        // The "on" command and the server command both switch the proxy on, so the result is the
        // same in whichever order the threads reach the file.
        EXPECT_EQ(svc[kind]["enabled"], true) << kind;
        EXPECT_EQ(svc[kind]["port"], 7000 + round) << kind;
      }
      EXPECT_EQ(svc["bypassDomains"], json({(s == 0 ? "w" : "l") + port}));
    }
    for (auto& argv : clearAll("Wi-Fi")) out(argv);
  }
  // Two rounds of 14 parallel and 5 single commands make 38 entries; a smaller number means that
  // parallel writers overwrote each other's lines.
  EXPECT_EQ(box.journal().size(), 2u * (14u + 5u));
}

TEST_F(EmulatorTest, ToolRootComesFromTheSysrootTheCallWentThrough) {
  // A service name that exists in this sandbox only, so its appearance in the output proves which
  // root was used.
  box.setState(json{{"services", {{{"name", "Only Here"}, {"device", "en3"}}}}});
  platform::SpawnOptions noRootVariable;
  noRootVariable.environment = box.environment();
  // Removes the variable from the copied environment; while it is set, the location of the link
  // would not be tested.
  std::erase_if(*noRootVariable.environment, [](const std::string& e) { return e.starts_with("QIRVO_TOOL_ROOT="); });
  auto byPath = platform::runBlocking({box.toolPath(kNs), "-listallnetworkservices"}, std::chrono::seconds(10),
                                      noRootVariable);
  EXPECT_NE(byPath.out.find("\nOnly Here\n"), std::string::npos) << byPath.out << byPath.err;
  // env looks the tool up in the given PATH, so it is started by a bare name and not by a path as
  // above.
  auto byName = platform::runBlocking({"/usr/bin/env", "PATH=" + box.searchPath(), "stat", "-f", "%N",
                                       box.root().string()},
                                      std::chrono::seconds(10),
                                      noRootVariable);
  EXPECT_EQ(byName.exitCode, 0) << byName.err;
  EXPECT_EQ(box.calls("stat").size(), 1u) << "journalled in the sandbox it was found in";

  // The variable wins over the link's location.
  qirvo::test::TempDir other{"macos-tools-other"};
  platform::SpawnOptions elsewhere;
  // Copied from the environment without the variable, so that the one added next is the only one.
  elsewhere.environment = noRootVariable.environment;
  elsewhere.environment->push_back("QIRVO_TOOL_ROOT=" + other.str());
  auto r = platform::runBlocking({box.toolPath(kNs), "-listallnetworkservices"}, std::chrono::seconds(10), elsewhere);
  // The other root has no state yet, so the default services are listed. "Only Here" would mean
  // the link's location had been used.
  EXPECT_NE(r.out.find("\nWi-Fi\n"), std::string::npos) << r.out << r.err;
  EXPECT_TRUE(std::filesystem::exists(other.path() / "calls.jsonl"));
}

TEST_F(EmulatorTest, ControlCommandsReadAndWriteStateAndJournal) {
  const std::string emu = MacosToolsSandbox::emulatorPath().string();
  const std::string root = box.root().string();
  platform::SpawnOptions input;
  const auto stateFile = dir / "in.json";
  qirvo::test::writeFile(stateFile, R"({"services": [{"name": "Typed", "device": "en9"}]})");
  // "state set" takes the new state from standard input.
  input.stdinPath = stateFile.string();
  EXPECT_EQ(platform::runBlocking({emu, "--root", root, "state", "set"}, std::chrono::seconds(10), input).exitCode, 0);
  EXPECT_EQ(box.state()["services"][0]["name"], "Typed");
  EXPECT_EQ(box.state()["services"][0]["webProxy"]["enabled"], false) << "filled in";
  out({kNs, "-listallnetworkservices"});
  auto journal = platform::runBlocking({emu, "--root", root, "journal"}, std::chrono::seconds(10));
  // The quotes in the needle match the argument as a complete JSON string.
  EXPECT_NE(journal.out.find("\"-listallnetworkservices\""), std::string::npos) << journal.out;
  auto printed = platform::runBlocking({emu, "--root", root, "state"}, std::chrono::seconds(10));
  EXPECT_EQ(json::parse(printed.out)["services"][0]["device"], "en9");
  platform::runBlocking({emu, "--root", root, "state", "reset"}, std::chrono::seconds(10));
  platform::runBlocking({emu, "--root", root, "journal", "clear"}, std::chrono::seconds(10));
  EXPECT_EQ(box.state()["services"][0]["name"], "Wi-Fi");
  EXPECT_TRUE(box.journal().empty());

  platform::runBlocking({emu, "sysroot", (dir / "second").string(), "--without", "route"}, std::chrono::seconds(10));
  // is_symlink looks at the link itself, whether or not its target exists.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "second/usr/sbin/networksetup"));
  EXPECT_FALSE(std::filesystem::exists(dir / "second/sbin/route"));
}

}  // namespace
}  // namespace qirvo::macos_tools::test
