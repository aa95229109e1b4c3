#pragma once
// Holds the scripted secure store's answers until the first read of one
// storage key is among them, answering every earlier call (the purge's
// listing): the store's queue sends one call at a time.
#include <string>

#include "tests/app/state/persist/fake_secure_host.h"
#include "tests/support/async_probe.h"

namespace qirvo::account::test {

inline bool holdFirstReadOf(qirvo::test::FakeSecureHost& host, const std::string& storageKey,
                            const std::function<void()>& startRead) {
  host.holdNext = 1000;
  startRead();
  const bool held = qirvo::test::spinUntil([&] {
    for (const auto& c : host.calls)
      if (c.method == "read" && c.arguments.value("key").toString().toStdString() == storageKey) return true;
    if (host.heldCount() > 0) host.releaseHeld();
    return false;
  });
  host.holdNext = 0;
  return held;
}

}  // namespace qirvo::account::test
