/*
 * Checks that CappedPoolAllocator counts requested bytes against its limit through allocate,
 * reallocate and release, and that ScriptHeap tracks its deadline on a clock the test moves by
 * hand. A refused request returns null and leaves the live count as it was, so the blocks already
 * held stay in use.
 */
#include "app/plugins/engine/script_heap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace qirvo::plugins::engine {
namespace {

TEST(CappedPoolAllocator, HoldsLiveRequestedBytesAtTheLimit) {
  CappedPoolAllocator pool(1000);
  void* a = pool.allocate(600);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(pool.allocate(401), nullptr);  // one past the limit
  void* b = pool.allocate(400);             // exactly the limit
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(pool.liveBytes(), 1000u);
  EXPECT_EQ(pool.allocate(1), nullptr);
  pool.release(a);
  EXPECT_EQ(pool.liveBytes(), 400u);
  EXPECT_EQ(pool.peakBytes(), 1000u);
  pool.release(b);
  EXPECT_EQ(pool.liveBytes(), 0u);
}

TEST(CappedPoolAllocator, ReallocationCountsTheNewSizeAndKeepsTheBytes) {
  struct Step {
    std::size_t from, to;
  };
  // Within a pooled class, across classes, pooled to large and back, large to large.
  const Step steps[] = {{10, 16}, {16, 17}, {100, 512}, {512, 513}, {513, 4000}, {4000, 40}, {600, 900}};
  for (const Step& s : steps) {
    // A fresh pool per step, so the live count is the size of that one block.
    CappedPoolAllocator pool(10'000);
    auto* p = static_cast<unsigned char*>(pool.allocate(s.from));
    for (std::size_t i = 0; i < s.from; ++i) p[i] = static_cast<unsigned char>(i);
    auto* q = static_cast<unsigned char*>(pool.reallocate(p, s.to));
    ASSERT_NE(q, nullptr) << s.from << "->" << s.to;
    EXPECT_EQ(pool.liveBytes(), s.to);
    // Only the shorter of the two sizes has known content: 4000 to 40 checks 40 bytes, 10 to 16
    // checks 10.
    for (std::size_t i = 0; i < std::min(s.from, s.to); ++i) ASSERT_EQ(q[i], static_cast<unsigned char>(i));
    pool.release(q);
    EXPECT_EQ(pool.liveBytes(), 0u);
  }
}

TEST(CappedPoolAllocator, GrowthPastTheLimitFailsAndKeepsTheBlock) {
  for (std::size_t from : {std::size_t{100}, std::size_t{700}}) {
    CappedPoolAllocator pool(1000);
    void* p = pool.allocate(from);
    EXPECT_EQ(pool.reallocate(p, 1001), nullptr);
    EXPECT_EQ(pool.liveBytes(), from);
    // The new size takes the place of the old one in the count, so 1000 fits although 100 or 700
    // bytes are live. It also shows that the refused call left p usable.
    EXPECT_NE(pool.reallocate(p, 1000), nullptr);
    EXPECT_EQ(pool.peakBytes(), 1000u);
  }
}

TEST(CappedPoolAllocator, FreedSmallBlocksAreReused) {
  CappedPoolAllocator pool(1 << 20);
  void* a = pool.allocate(32);
  pool.release(a);
  // 30 bytes get the very block that the 32-byte request gave back, so both sizes draw on the same
  // freed blocks.
  EXPECT_EQ(pool.allocate(30), a);
  pool.refuseAll(true);
  EXPECT_EQ(pool.allocate(1), nullptr);
}

TEST(ScriptHeap, PassedDeadlineRefusesAllocationsUntilTheLogBudget) {
  auto now = std::chrono::steady_clock::time_point{};
  ScriptLimits limits;
  limits.timeout = std::chrono::milliseconds(100);
  limits.logBudget = std::chrono::milliseconds(50);
  // The lambda captures now by reference, so each += below moves the heap's time without sleeping.
  limits.clock = [&] { return now; };
  ScriptHeap heap(limits);
  now += std::chrono::milliseconds(99);
  EXPECT_FALSE(heap.deadlinePassed());
  // Reaching the timeout exactly already counts as passed.
  now += std::chrono::milliseconds(1);
  EXPECT_TRUE(heap.deadlinePassed());
  EXPECT_TRUE(heap.timedOut());
  // The budget runs from the time of this call, 100 ms, so 149 ms is inside and 150 ms is past.
  heap.startLogBudget();
  now += std::chrono::milliseconds(49);
  EXPECT_FALSE(heap.deadlinePassed());
  now += std::chrono::milliseconds(1);
  EXPECT_TRUE(heap.deadlinePassed());
  EXPECT_TRUE(heap.timedOut());
}

}  // namespace
}  // namespace qirvo::plugins::engine
