// The product build of the library with the build's own secret: the service
// starts on it and both codecs agree. A program of its own: one library build
// per process.
#include <gtest/gtest.h>

#include "app/services/vuvadar/vuvadar_service.h"
#include "tests/app/config/wait_task.h"
#include "tests/app/services/vuvadar/codec_cross_check.h"

namespace qirvo::services {
namespace {

TEST(VuvaDarProductLibrary, StartsWithTheBuildSecretAndAgreesOnTheCodec) {
  qputenv(kVuvaDarPathVariable, CORVEL_PRODUCT_LIBRARY);
  auto service = config::test::waitOrThrow(VuvaDarService::initialize([](auto, auto&, auto&) {}));
  auto& vuvadar = static_cast<VuvaDarService&>(*service);
  ASSERT_TRUE(vuvadar.codec());
  test::crossCheck(CORVEL_PRODUCT_LIBRARY, *vuvadar.codec());
  service->dispose();
  qunsetenv(kVuvaDarPathVariable);
}

}  // namespace
}  // namespace qirvo::services
