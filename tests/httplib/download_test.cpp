// Downloads through vuvadar_download_to_file: the file, its SHA-256 and every
// failure with what it leaves on disk.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <filesystem>
#include <future>
#include <thread>

#include "tests/httplib/support/corvel_library.h"
#include "tests/httplib/support/peers.h"
#include "tests/support/temp_dir.h"
#include "tools/standins/http/routed_http_server.h"

namespace qirvo::test {
namespace {

using standins::HttpExchange;
using standins::HttpRequest;
using standins::RoutedHttpServer;

using corvel::Json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Hashes with OpenSSL directly, so the expected digest does not come from the library under test.
// Each byte becomes two lower-case digits, high nibble first: 0xE3 gives "e3", and 32 bytes give
// 64 characters.
std::string sha256Hex(const std::string& data) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  static const char* const d = "0123456789abcdef";
  std::string s;
  for (unsigned char b : md) {
    s += d[b >> 4];
    s += d[b & 0xF];
  }
  return s;
}

class Downloads : public ::testing::Test {
 protected:
  CorvelLibrary& lib = CorvelLibrary::testing();
  TempDir dir;
};

TEST_F(Downloads, WritesTheFileIntoNewDirectoriesWithItsDigest) {
  auto nginx = tlsNginx();
  std::string data;
  // 7919 % 251 is 138, so the bytes run 0, 138, 25 and so on, repeating every 251. Every value
  // from 0 to 250 occurs, NUL and line breaks included, which shows a body handled as text. The
  // largest product, 199999 * 7919, still fits a 32-bit int; a count above about 271,000 would
  // overflow it.
  for (int i = 0; i < 200000; ++i) data += static_cast<char>((i * 7919) % 251);
  writeFile(nginx->dir() / "files" / "blob.bin", data);
  writeFile(nginx->dir() / "files" / "empty.bin", "");
  const fs::path out = dir / "a" / "b" / "blob.bin";
  Json r = lib.downloadJson({{"id", "d1"}, {"url", tlsUrl(*nginx, "/files/blob.bin")}, {"outPath", out.string()}});
  EXPECT_EQ(r["id"], "d1");
  EXPECT_EQ(r["statusCode"], 200) << r.dump();
  EXPECT_EQ(r["bytesWritten"], data.size());
  EXPECT_EQ(r["sha256"], sha256Hex(data));
  EXPECT_FALSE(r.contains("error"));
  EXPECT_EQ(readFile(out), data);
  // Only the owner's bits are compared, since the group and other bits of a new directory depend
  // on the umask.
  EXPECT_EQ((fs::status(dir / "a").permissions() & fs::perms::owner_all), fs::perms::owner_all);

  const fs::path empty = dir / "empty.bin";
  Json e = lib.downloadJson({{"url", tlsUrl(*nginx, "/files/empty.bin")}, {"outPath", empty.string()}});
  EXPECT_EQ(e["bytesWritten"], 0);
  // The SHA-256 of zero bytes: an empty download that succeeds still reports a digest, while a
  // failed one reports "".
  EXPECT_EQ(e["sha256"], "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_TRUE(fs::exists(empty));
  EXPECT_EQ(fs::file_size(empty), 0u);
}

TEST_F(Downloads, AFailedStatusLeavesAnExistingFileAlone) {
  auto nginx = tlsNginx();
  const fs::path out = dir / "keep.txt";
  writeFile(out, "previous");
  const std::string url = tlsUrl(*nginx, "/missing");
  Json r = lib.downloadJson({{"url", url}, {"outPath", out.string()}});
  EXPECT_EQ(r["statusCode"], 404);
  EXPECT_TRUE(r["headers"].is_object());
  EXPECT_EQ(r["bytesWritten"], 0);
  EXPECT_EQ(r["sha256"], "");
  EXPECT_EQ(r["error"], "GET " + url + " failed (404)");
  // Collected in iteration order, so the comparison pins the order of the members as well as their
  // names. "id" is expected although the request carried none.
  std::vector<std::string> keys;
  for (auto& [k, v] : r.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "statusCode", "headers", "bytesWritten", "sha256", "error"}));
  EXPECT_EQ(readFile(out), "previous");
}

TEST_F(Downloads, RequestsThatCannotStartTouchNothing) {
  writeFile(dir / "file", "x");
  struct Case {
    Json request;
    std::string prefix;
  };
  // The first case leaves both fields empty and expects the address error, which fixes the order
  // of those two checks.
  const std::vector<Case> cases = {
      {{{"url", ""}, {"outPath", ""}}, "下载地址为空"},
      {{{"url", "http://127.0.0.1:1/"}}, "输出路径为空"},
      {{{"url", "http://127.0.0.1:1/"}, {"outPath", (dir / "o").string()}, {"timeout", 1.5}},
       "解析下载参数失败: json: member \"timeout\" must be a 64-bit integer"},
      {{{"url", "http://127.0.0.1:1/"}, {"outPath", (dir / "o").string()}, {"proxyUrl", "1.2.3.4:5"}}, "代理地址无效: "},
      {{{"url", "http://[x/"}, {"outPath", (dir / "o").string()}}, "创建下载请求失败: "},
      {{{"url", "gopher://127.0.0.1/"}, {"outPath", (dir / "o").string()}},
       "请求失败: unsupported protocol scheme \"gopher\""},
      {{{"url", "http://127.0.0.1:1/"}, {"outPath", (dir / "o").string()}}, "请求失败: "},
  };
  for (const auto& c : cases) {
    Json r = lib.downloadJson(c.request);
    // No response arrived, so the status is -1 and the headers are null; the 404 above has a real
    // status and a headers object.
    EXPECT_EQ(r["statusCode"], -1);
    EXPECT_TRUE(r["headers"].is_null());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the rest of the message may vary.
    EXPECT_EQ(r["error"].get<std::string>().rfind(c.prefix, 0), 0u) << r.dump();
  }
  EXPECT_FALSE(fs::exists(dir / "o"));
}

TEST_F(Downloads, FileSystemFailuresAreNamed) {
  RoutedHttpServer origin([](const HttpRequest&, HttpExchange& r) { r.send(RoutedHttpServer::rawResponse(200, "data")); });
  writeFile(dir / "plain", "x");
  // The path is an existing directory: its parent is there, and the failure comes from creating
  // the file itself. In the next request a plain file stands where a directory is needed, so the
  // mkdir step fails first.
  Json intoDir = lib.downloadJson({{"url", origin.url()}, {"outPath", dir.str()}});
  EXPECT_EQ(intoDir["error"].get<std::string>().rfind("创建下载文件失败: ", 0), 0u) << intoDir.dump();
  Json underFile = lib.downloadJson({{"url", origin.url()}, {"outPath", (dir / "plain" / "sub" / "f").string()}});
  EXPECT_EQ(underFile["error"].get<std::string>().rfind("创建下载目录失败: mkdir ", 0), 0u) << underFile.dump();
  EXPECT_EQ(readFile(dir / "plain"), "x");
}

TEST_F(Downloads, CancelWhileStreamingRemovesThePartialFile) {
  RoutedHttpServer origin([](const HttpRequest&, HttpExchange& r) {
    // Announces 1,000,000 bytes but sends 5,000 and then stalls, so the body cannot complete and
    // the cancel arrives mid-stream.
    r.send("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + std::string(5000, 'p'));
    r.hang();
  });
  const fs::path out = dir / "partial.bin";
  writeFile(out, "old content");
  // Runs on a second thread because the call returns only with the final result, while this one
  // watches the file and cancels by the id "dl".
  auto result = std::async(std::launch::async, [&] {
    return lib.downloadJson({{"id", "dl"}, {"url", origin.url()}, {"outPath", out.string()}});
  });
  // Polls for up to 5 seconds (500 times 10 ms). Existence is tested first because file_size
  // throws on a missing path. The old content is 11 bytes long, so a size of 5000 can only be the
  // new body.
  for (int i = 0; i < 500 && !(fs::exists(out) && fs::file_size(out) == 5000); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(fs::file_size(out), 5000u);
  EXPECT_EQ(lib.cancel("dl"), 1);
  Json r = result.get();
  EXPECT_EQ(r["error"], "写入下载文件失败: context canceled");
  EXPECT_EQ(r["bytesWritten"], 0);
  // The earlier content is not restored: once the body is being written, a cancel leaves no file,
  // unlike a failed status.
  EXPECT_FALSE(fs::exists(out));
}

// A peer's port can be taken between its pick and the peer's own bind. The
// listener here stands for a parallel test's server: it accepts, so a probe that
// only connects would take it for nginx.
TEST(PeerServers, APortTakenBeforeThePeerBindsItIsNotMistakenForThePeer) {
  RoutedHttpServer other([](const HttpRequest&, HttpExchange& r) { r.send(RoutedHttpServer::rawResponse(200, "other")); });
  auto options = PeerServer::nginxOptions("server { listen 127.0.0.1:{PORT0}; location / { return 200 \"nginx\"; } }");
  int picks = 0;
  // The first pick hands out the port that is already taken and later picks a free one, so exactly
  // two picks mean one rejection and one retry.
  options.pickPort = [&] { return picks++ == 0 ? other.port() : freeLoopbackPort(); };
  PeerServer nginx(options);
  EXPECT_EQ(picks, 2);
  EXPECT_NE(nginx.port(), other.port());
  // The other server saw no request, so the start-up check did not send it one either.
  EXPECT_EQ(other.requestCount(), 0u);
}

}  // namespace
}  // namespace qirvo::test
