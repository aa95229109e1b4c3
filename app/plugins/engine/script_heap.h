// One script engine heap: what a single phase of a plugin runs in. The heap's
// allocator holds the live bytes the engine asked for at or under the memory
// limit, and both the engine's interrupt and the allocator end the run once
// the deadline has passed (a built-in thrashing near the limit never reaches
// an interrupt, so the allocator must refuse too).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace qirvo::plugins::engine {

using ScriptClock = std::function<std::chrono::steady_clock::time_point()>;

struct ScriptLimits {
  std::size_t memoryLimit = 67'108'864;
  // The C stack the engine may use under the point where the heap was made;
  // the value stack has the same bound in the engine's build configuration.
  std::size_t stackLimit = 1'048'576;
  std::chrono::milliseconds timeout{10'000};
  // Time for reading the log lines after the phase, also after a time-out.
  std::chrono::milliseconds logBudget{250};
  ScriptClock clock = [] { return std::chrono::steady_clock::now(); };
};

// Live requested bytes at most the limit; small blocks come from chunks of a
// size class, so destroying the heap gives whole chunks back. Destroying the
// pool frees every block still allocated from it.
class CappedPoolAllocator {
 public:
  explicit CappedPoolAllocator(std::size_t limit);
  ~CappedPoolAllocator();
  CappedPoolAllocator(const CappedPoolAllocator&) = delete;
  CappedPoolAllocator& operator=(const CappedPoolAllocator&) = delete;

  void* allocate(std::size_t size);
  void* reallocate(void* ptr, std::size_t size);
  void release(void* ptr);

  std::size_t liveBytes() const { return live_; }
  std::size_t peakBytes() const { return peak_; }
  std::size_t limit() const { return limit_; }
  // A refusal for any reason other than the limit (the deadline).
  void refuseAll(bool refuse) { refuseAll_ = refuse; }

 private:
  struct FreeBlock;
  std::size_t limit_;
  std::size_t live_ = 0;
  std::size_t peak_ = 0;
  bool refuseAll_ = false;
  std::vector<FreeBlock*> freeLists_;
  std::vector<void*> chunks_;
  std::unordered_set<void*> largeBlocks_;  // so that destroying the pool frees them too
  std::vector<char*> chunkCursor_;
  std::vector<char*> chunkEnd_;

  void* takeFromClass(std::size_t cls);
};

class ScriptHeap {
 public:
  explicit ScriptHeap(ScriptLimits limits);
  ~ScriptHeap();
  ScriptHeap(const ScriptHeap&) = delete;
  ScriptHeap& operator=(const ScriptHeap&) = delete;

  duk_context* context() const { return ctx_; }
  const CappedPoolAllocator& allocator() const { return allocator_; }
  // Whether the deadline ended the run (the interrupt or an allocation saw it).
  bool timedOut() const { return timedOut_; }
  // A fresh short deadline for reading what the script left behind.
  void startLogBudget();

  // Called by the engine.
  bool deadlinePassed();
  // Whether the calling thread's engine work has gone past the stack limit of
  // the heap it runs in (no heap on this thread: never).
  static bool nativeStackExceeded();

 private:
  ScriptLimits limits_;
  CappedPoolAllocator allocator_;
  std::chrono::steady_clock::time_point deadline_;
  bool timedOut_ = false;
  bool inLogBudget_ = false;
  static constexpr int kAllocationsPerClockRead = 32;
  int allocationsSinceClock_ = 0;
  duk_context* ctx_ = nullptr;
  const char* stackBase_ = nullptr;
  ScriptHeap* outerOnThread_ = nullptr;

  // The deadline as allocations see it: the clock read every few of them.
  bool allocationPastDeadline();

  static void* alloc(void* udata, std::size_t size);
  static void* realloc(void* udata, void* ptr, std::size_t size);
  static void free(void* udata, void* ptr);
};

}  // namespace qirvo::plugins::engine
