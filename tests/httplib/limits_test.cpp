// Time limits and the body cap, with the test build's short default time limit
// (300 ms) and a 1000-byte cap so that nothing waits for seconds.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/httplib/support/corvel_library.h"
#include "tests/support/temp_dir.h"
#include "tools/standins/http/routed_http_server.h"

namespace qirvo::test {
namespace {

using standins::HttpExchange;
using standins::HttpRequest;
using standins::RoutedHttpServer;

using corvel::Json;
using namespace std::chrono_literals;

class Limits : public ::testing::Test {
 protected:
  CorvelLibrary& lib = CorvelLibrary::testing(
      {{"CORVEL_TESTING_DEFAULT_TIMEOUT_MS", "300"}, {"CORVEL_TESTING_MAX_BODY_BYTES", "1000"}});
  // /slow-headers answers after 1 s, /slow-body sends its headers and trickles the
  // body, /late answers after 500 ms, /size/N sends N bytes.
  RoutedHttpServer origin{[](const HttpRequest& req, HttpExchange& r) {
    if (req.target == "/slow-headers") {
      r.pause(1000ms);
      r.send(RoutedHttpServer::rawResponse(200, "late"));
    } else if (req.target == "/slow-body") {
      r.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
      for (int i = 0; i < 100 && r.send("x"); ++i) r.pause(20ms);
    } else if (req.target == "/late") {
      r.pause(500ms);
      r.send(RoutedHttpServer::rawResponse(200, "in time"));
    } else {
      r.send(RoutedHttpServer::rawResponse(200, std::string(std::stoul(req.target.substr(6)), 'b')));
    }
  }};
};

TEST_F(Limits, ATimeoutBelowOneMeansTheDefaultAndCoversTheBody) {
  for (int timeout : {0, -5}) {
    EXPECT_EQ(lib.requestJson({{"url", origin.url("/slow-headers")}, {"timeout", timeout}})["error"], "请求超时");
    EXPECT_EQ(lib.requestJson({{"url", origin.url("/slow-body")}, {"timeout", timeout}})["error"],
              "读取响应失败: context deadline exceeded");
  }
  EXPECT_EQ(lib.requestJson({{"url", origin.url("/late")}, {"timeout", 5}})["body"], "in time");
}

TEST_F(Limits, BodiesHeldInMemoryAreCapped) {
  EXPECT_EQ(lib.requestJson({{"url", origin.url("/size/1000")}})["body"], std::string(1000, 'b'));
  Json big = lib.requestJson({{"url", origin.url("/size/1001")}});
  EXPECT_EQ(big["error"], "读取响应失败: response body too large");
  EXPECT_TRUE(big["headers"].is_null());
  // Downloads stream to disk and are not capped.
  TempDir dir;
  Json file = lib.downloadJson({{"url", origin.url("/size/5000")}, {"outPath", (dir / "f").string()}});
  EXPECT_EQ(file["bytesWritten"], 5000);
}

TEST_F(Limits, ADownloadMustFinishWithinItsLimit) {
  TempDir dir;
  const auto out = dir / "slow.bin";
  Json body = lib.downloadJson({{"url", origin.url("/slow-body")}, {"outPath", out.string()}});
  EXPECT_EQ(body["error"], "写入下载文件失败: context deadline exceeded");
  EXPECT_FALSE(std::filesystem::exists(out));
  Json headers = lib.downloadJson({{"url", origin.url("/slow-headers")}, {"outPath", out.string()}});
  EXPECT_EQ(headers["error"], "请求超时");
}

}  // namespace
}  // namespace qirvo::test
