// Request ids: one counter for requests and downloads, starting at "1". The only
// test of its program, so that it makes the process's first request.
#include <gtest/gtest.h>

#include "tests/httplib/support/corvel_library.h"
#include "tests/support/temp_dir.h"
#include "tools/standins/http/routed_http_server.h"

namespace qirvo::test {
namespace {

using standins::HttpExchange;
using standins::HttpRequest;
using standins::RoutedHttpServer;

TEST(RequestIds, StartAtOneAndAreSharedWithDownloads) {
  CorvelLibrary& lib = CorvelLibrary::testing();
  RoutedHttpServer origin([](const HttpRequest&, HttpExchange& r) { r.send(RoutedHttpServer::rawResponse(200, "")); });
  TempDir dir;
  EXPECT_EQ(lib.requestJson({{"url", origin.url()}})["id"], "1");
  EXPECT_EQ(lib.downloadJson({{"url", origin.url()}, {"outPath", (dir / "f").string()}})["id"], "2");
  EXPECT_EQ(lib.requestJson({{"url", origin.url()}, {"id", "mine"}})["id"], "mine");
  EXPECT_EQ(lib.requestJson({{"url", ""}})["id"], "3");
}

}  // namespace
}  // namespace qirvo::test
