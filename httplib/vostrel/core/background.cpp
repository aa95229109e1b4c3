#include "httplib/vostrel/core/background.h"

#include <thread>

namespace corvel::vostrel {

void spawnBackground(std::function<void()> task) {
  std::thread([task = std::move(task)] { task(); }).detach();
}

}  // namespace corvel::vostrel
