// The stand-in's held DNS changes: a hold marks the change in the journal and
// waits for a release (or its time), and a change still pending keeps the
// stand-in alive after its stdin closes until the change is done.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/temp_dir.h"
#include "tests/tools/standins/core/stand_in_process.h"

namespace qirvo::test {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// A networksetup that records its arguments.
std::filesystem::path fakeToolRoot(const TempDir& root) {
  std::filesystem::create_directories(root.path() / "usr/sbin");
  const auto tool = root.path() / "usr/sbin/networksetup";
  std::ofstream(tool) << "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/args\"\n";
  ::chmod(tool.c_str(), 0755);
  return root.path() / "usr/sbin/args";
}

std::string readAll(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::string kRequest = json{{"serviceName", "Wi-Fi"}, {"dnsServers", {"223.5.5.5"}}}.dump();

TEST(StandInDnsHold, HeldUntilReleasedAndMarkedInTheJournal) {
  TempDir root("root"), dir("c");
  const auto args = fakeToolRoot(root);
  const std::string sock = dir.str() + "/control.sock", journal = dir.str() + "/journal.jsonl";
  StandInProcess core(StandInProcess::Options().withControl(sock).withJournal(journal).withEnv(
      {"QIRVO_TOOL_ROOT=" + root.str()}));
  core.call("getIsInit", nullptr);
  EXPECT_EQ(controlCommand(sock, {{"cmd", "hold-dns"}}), "ok");
  core.request("setMacOsNetworkServiceDns", kRequest, "dns#1");
  EXPECT_FALSE(core.replyFor("dns#1", 300ms));
  EXPECT_FALSE(std::filesystem::exists(args));
  EXPECT_THAT(readAll(journal), HasSubstr("setMacOsNetworkServiceDns held: service=Wi-Fi dns=[\\\"223.5.5.5\\\"]"));
  EXPECT_THAT(controlCommand(sock, {{"cmd", "state"}}), HasSubstr("\"dnsHeld\":1"));
  EXPECT_EQ(controlCommand(sock, {{"cmd", "release-dns"}}), "ok");
  const auto reply = core.replyFor("dns#1", 3000ms);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["data"]["success"], true);
  EXPECT_EQ(readAll(args), "-setdnsservers Wi-Fi 223.5.5.5\n");
  // Released: the next change runs at once.
  EXPECT_EQ(core.call("setMacOsNetworkServiceDns", kRequest, 3000ms)["data"]["success"], true);

  // A timed hold lets the change run by itself.
  EXPECT_EQ(controlCommand(sock, {{"cmd", "hold-dns"}, {"ms", 200}}), "ok");
  core.request("setMacOsNetworkServiceDns", kRequest, "dns#2");
  EXPECT_FALSE(core.replyFor("dns#2", 50ms));
  EXPECT_TRUE(core.replyFor("dns#2", 3000ms));
}

TEST(StandInDnsHold, PendingChangeOutlivesStdinAndEndsTheProcessWhenDone) {
  TempDir root("root"), dir("c");
  const auto args = fakeToolRoot(root);
  const std::string sock = dir.str() + "/control.sock";
  StandInProcess core(StandInProcess::Options().withControl(sock).withEnv({"QIRVO_TOOL_ROOT=" + root.str()}));
  core.call("getIsInit", nullptr);
  controlCommand(sock, {{"cmd", "hold-dns"}});
  core.request("setMacOsNetworkServiceDns", kRequest, "dns#1");
  // Closed only once the change is held.
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (controlCommand(sock, {{"cmd", "state"}}).find("\"dnsHeld\":1") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  core.closeStdin();
  EXPECT_FALSE(core.waitExit(300ms));  // the app is gone, the change is not done
  EXPECT_EQ(controlCommand(sock, {{"cmd", "release-dns"}}), "ok");
  EXPECT_EQ(core.waitExit(3000ms), 0);
  EXPECT_EQ(readAll(args), "-setdnsservers Wi-Fi 223.5.5.5\n");

  // Without a pending change stdin's end still ends it at once.
  StandInProcess idle(StandInProcess::Options().withEnv({"QIRVO_TOOL_ROOT=" + root.str()}));
  idle.call("getIsInit", nullptr);
  idle.closeStdin();
  EXPECT_EQ(idle.waitExit(2000ms), 0);
}

}  // namespace
}  // namespace qirvo::test
