#pragma once
// Runs a function on the current thread's event loop, after the code that is
// running now has returned to it. Completers and locks wake their waiters this way,
// so the code that completes or releases never runs someone else's continuation in
// the middle of its own work (e.g. while it walks a map of pending requests).
#include <cstddef>
#include <functional>

namespace qirvo::async {

// Queued behind everything already posted to this thread (posted events run in
// order). The thread must run a Qt event loop.
void callSoon(std::function<void()> fn);

// Calls posted on this thread by callSoon that have not run yet.
std::size_t pendingSoonCalls();

// Delivers the events posted to this thread, again and again until no callSoon call
// is left waiting (a woken coroutine may wake the next). For code without a running
// loop: FakeTime and tests.
void drainPostedCalls();

}  // namespace qirvo::async
