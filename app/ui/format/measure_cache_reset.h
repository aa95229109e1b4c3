// Heights measured for one layout are wrong for another: after the frame in which
// a layout input changed, the text-measurement cache is emptied, unless the view
// that installed the listener is gone by then.
#pragma once

#include <functional>
#include <memory>

#include "app/shell/timers/frame_scheduler.h"
#include "app/state/provider/provider.h"
#include "app/ui/format/measure.h"

namespace qirvo::ui {

// The cache is the one the container holds when the listener is installed; the
// scheduler must outlive the subscription.
template <class P>
state::ProviderSubscription clearMeasureCacheOnChange(state::ProviderContainer& container, const P& input,
                                                      shell::FrameScheduler& frames, std::function<bool()> mounted) {
  std::shared_ptr<MeasureCache> cache = container.read(measureCacheProvider);
  return container.listen(input, [&frames, cache, mounted = std::move(mounted)](const auto*, const auto&) {
    frames.addPostFrameCallback([cache, mounted] {
      if (mounted()) cache->clear();
    });
  });
}

}  // namespace qirvo::ui
