// A library whose bridge secret is empty: no codec, plain JSON both ways.
#include <gtest/gtest.h>

#include "tests/httplib/support/corvel_library.h"

namespace qirvo::test {
namespace {

class CodecOff : public ::testing::Test {
 protected:
  CorvelLibrary& lib = CorvelLibrary::testing({{"CORVEL_TESTING_BRIDGE_SECRET", ""}});
};

TEST_F(CodecOff, TextsPassInTheClear) {
  EXPECT_EQ(lib.bridge_enabled(), 0);
  EXPECT_EQ(lib.take(lib.request_sync(nullptr)),
            R"({"id":"","statusCode":-1,"headers":null,"body":"",)"
            R"("error":"解析请求参数失败: json: unexpected end of input at offset 0"})");
  EXPECT_EQ(lib.take(lib.download_to_file("")),
            R"({"id":"","statusCode":-1,"headers":null,"bytesWritten":0,"sha256":"",)"
            R"("error":"解析下载参数失败: json: unexpected end of input at offset 0"})");
  EXPECT_EQ(lib.take(lib.set_httpdns_config(nullptr)), R"({"ok":true})");
  EXPECT_EQ(lib.take(lib.set_httpdns_config(R"({"enabled":false,"root":"x"})")), R"({"ok":true})");
  const std::string status = lib.take(lib.get_httpdns_status());
  EXPECT_EQ(status.rfind(R"({"enabled":false,"recentEvents":[)", 0), 0u) << status;
  lib.free_string(nullptr);
}

TEST_F(CodecOff, NothingPendingMeansNothingCancelled) {
  EXPECT_EQ(lib.cancel("nope"), 0);
  EXPECT_EQ(lib.cancel(nullptr), 0);
  EXPECT_EQ(lib.cancel_all(), 0);
}

}  // namespace
}  // namespace qirvo::test
