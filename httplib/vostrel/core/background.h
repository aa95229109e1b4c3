#pragma once
// Background tasks of the resolver tree (one child query of a race or hedge, a
// start-up probe). Each runs on a thread of its own and owns what it touches.
#include <functional>

namespace corvel::vostrel {

void spawnBackground(std::function<void()> task);

}  // namespace corvel::vostrel
