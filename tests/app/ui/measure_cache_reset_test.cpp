/*
 * Checks that a change of a watched provider empties the cache of measured text heights, but only
 * once the frame has ended. The tests set a width, look at the scheduler and the cache, then end
 * the frame; each holds the subscription until it is over.
 */
#include <gtest/gtest.h>

#include "app/state/provider/provider.h"
#include "app/ui/format/measure_cache_reset.h"
#include "tests/support/fake_frame_scheduler.h"

namespace qirvo::ui {
namespace {

class WidthNotifier : public state::Notifier<int> {
 public:
  int build() override { return 800; }
  void set(int width) { setState(width); }
};
const state::NotifierProvider<WidthNotifier> widthProvider{"widthProvider"};

struct MeasureCacheReset : testing::Test {
  state::ProviderContainer container;
  test::FakeFrameScheduler frames;
  bool mounted = true;
  // Read from the container, so container must be declared first.
  std::shared_ptr<MeasureCache> cache = container.read(measureCacheProvider);

  void measured() { cache->heightOf("label", [] { return 14.0; }); }
};

TEST_F(MeasureCacheReset, AChangedInputClearsTheCacheAfterTheFrameOnly) {
  auto sub = clearMeasureCacheOnChange(container, widthProvider, frames, [this] { return mounted; });
  measured();
  EXPECT_EQ(frames.pendingCount(), 0u) << "nothing for the current value";
  container.readNotifier(widthProvider)->set(800);
  EXPECT_EQ(frames.pendingCount(), 0u) << "the same width";
  container.readNotifier(widthProvider)->set(1024);
  EXPECT_TRUE(cache->contains("label")) << "kept until the frame ends";
  frames.endFrame();
  EXPECT_FALSE(cache->contains("label"));
}

TEST_F(MeasureCacheReset, AViewGoneBeforeTheFrameLeavesTheCache) {
  auto sub = clearMeasureCacheOnChange(container, widthProvider, frames, [this] { return mounted; });
  measured();
  container.readNotifier(widthProvider)->set(1024);
  // The view is still mounted when the step is scheduled; the callback reads the flag later, as
  // the step runs.
  mounted = false;
  frames.endFrame();
  EXPECT_TRUE(cache->contains("label"));
}

}  // namespace
}  // namespace qirvo::ui
