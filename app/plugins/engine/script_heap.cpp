#include "app/plugins/engine/script_heap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "duktape.h"

namespace qirvo::plugins::engine {
namespace {

// Every block starts with a header holding the requested size and its class,
// so that the payload keeps the platform's maximal alignment.
struct alignas(16) BlockHeader {
  std::size_t size;
  std::size_t cls;
};
constexpr std::size_t kHeader = sizeof(BlockHeader);
constexpr std::size_t kGranule = 16;
constexpr std::size_t kClasses = 32;  // payloads up to 512 bytes are pooled
constexpr std::size_t kLarge = kClasses;
constexpr std::size_t kChunkBytes = 64 * 1024;

std::size_t classOf(std::size_t size) {
  const std::size_t cls = (size + kGranule - 1) / kGranule;
  return cls == 0 ? 0 : (cls > kClasses ? kLarge : cls - 1);
}
std::size_t classBytes(std::size_t cls) { return kHeader + (cls + 1) * kGranule; }

BlockHeader* headerOf(void* ptr) { return reinterpret_cast<BlockHeader*>(static_cast<char*>(ptr) - kHeader); }

// Nothing may throw into the engine's C code: a block the pool cannot note
// (the process itself out of memory) is only not freed with the pool.
void remember(std::unordered_set<void*>& blocks, void* block) noexcept {
  try {
    blocks.insert(block);
  } catch (...) {
  }
}

// The large block at its new size (null when that fails), still known to the pool.
BlockHeader* reallocateLarge(std::unordered_set<void*>& blocks, BlockHeader* header, std::size_t size) {
  blocks.erase(header);
  void* raw = std::realloc(header, kHeader + size);
  remember(blocks, raw ? raw : header);
  return static_cast<BlockHeader*>(raw);
}

// The heap the calling thread's engine calls run in.
thread_local ScriptHeap* currentOnThread = nullptr;

[[noreturn]] void fatal(void*, const char* message) {
  std::fprintf(stderr, "Script engine fatal error: %s\n", message ? message : "(none)");
  std::fflush(stderr);
  std::abort();
}

}  // namespace

struct CappedPoolAllocator::FreeBlock {
  FreeBlock* next;
};

CappedPoolAllocator::CappedPoolAllocator(std::size_t limit)
    : limit_(limit), freeLists_(kClasses, nullptr), chunkCursor_(kClasses, nullptr), chunkEnd_(kClasses, nullptr) {}

CappedPoolAllocator::~CappedPoolAllocator() {
  for (void* chunk : chunks_) std::free(chunk);
  for (void* block : largeBlocks_) std::free(block);
}

void* CappedPoolAllocator::takeFromClass(std::size_t cls) {
  if (FreeBlock* block = freeLists_[cls]) {
    freeLists_[cls] = block->next;
    return block;
  }
  const std::size_t bytes = classBytes(cls);
  if (chunkCursor_[cls] == nullptr || chunkCursor_[cls] + bytes > chunkEnd_[cls]) {
    void* chunk = std::malloc(kChunkBytes);
    if (!chunk) return nullptr;
    chunks_.push_back(chunk);
    chunkCursor_[cls] = static_cast<char*>(chunk);
    chunkEnd_[cls] = chunkCursor_[cls] + kChunkBytes;
  }
  void* block = chunkCursor_[cls];
  chunkCursor_[cls] += bytes;
  return block;
}

void* CappedPoolAllocator::allocate(std::size_t size) {
  if (size == 0) return nullptr;
  if (refuseAll_ || size > limit_ - live_) return nullptr;
  const std::size_t cls = classOf(size);
  void* raw = cls == kLarge ? std::malloc(kHeader + size) : takeFromClass(cls);
  if (!raw) return nullptr;
  if (cls == kLarge) remember(largeBlocks_, raw);
  auto* header = static_cast<BlockHeader*>(raw);
  header->size = size;
  header->cls = cls;
  live_ += size;
  if (live_ > peak_) peak_ = live_;
  return static_cast<char*>(raw) + kHeader;
}

void CappedPoolAllocator::release(void* ptr) {
  if (!ptr) return;
  BlockHeader* header = headerOf(ptr);
  live_ -= header->size;
  if (header->cls == kLarge) {
    largeBlocks_.erase(header);
    std::free(header);
    return;
  }
  auto* block = reinterpret_cast<FreeBlock*>(header);
  block->next = freeLists_[header->cls];
  freeLists_[header->cls] = block;
}

void* CappedPoolAllocator::reallocate(void* ptr, std::size_t size) {
  if (!ptr) return allocate(size);
  if (size == 0) {
    release(ptr);
    return nullptr;
  }
  BlockHeader* header = headerOf(ptr);
  const std::size_t old = header->size;
  if (size <= old) {  // a shrink never fails and never moves to another class
    if (header->cls == kLarge) {
      if (BlockHeader* moved = reallocateLarge(largeBlocks_, header, size)) header = moved;
    }
    header->size = size;
    live_ -= old - size;
    return reinterpret_cast<char*>(header) + kHeader;
  }
  if (refuseAll_ || size - old > limit_ - live_) return nullptr;
  const bool large = header->cls == kLarge;
  if ((large && classOf(size) == kLarge) || (!large && classOf(size) == header->cls)) {
    if (large) {
      header = reallocateLarge(largeBlocks_, header, size);
      if (!header) return nullptr;
    }
    header->size = size;
    live_ += size - old;
    if (live_ > peak_) peak_ = live_;
    return reinterpret_cast<char*>(header) + kHeader;
  }
  // Moves to another class: the requested bytes move with the block.
  live_ -= old;
  void* fresh = allocate(size);
  live_ += old;
  if (!fresh) return nullptr;
  std::memcpy(fresh, ptr, old);
  release(ptr);
  return fresh;
}

ScriptHeap::ScriptHeap(ScriptLimits limits)
    : limits_(std::move(limits)),
      allocator_(limits_.memoryLimit),
      deadline_(limits_.clock() + limits_.timeout),
      stackBase_(static_cast<const char*>(__builtin_frame_address(0))),
      outerOnThread_(currentOnThread) {
  currentOnThread = this;
  ctx_ = duk_create_heap(&ScriptHeap::alloc, &ScriptHeap::realloc, &ScriptHeap::free, this, &fatal);
  if (!ctx_) {
    currentOnThread = outerOnThread_;
    throw std::bad_alloc();
  }
}

ScriptHeap::~ScriptHeap() {
  // The heap is not handed back to the engine: every byte of it is the pool's,
  // and dropping the pool frees it at once, without the engine's three
  // collection rounds over everything still live (a tenth of a phase over a
  // large map) and its freeing block by block. What the engine would still do
  // there is run script finalizers, and a script holds nothing outside the
  // heap for one to give back; its log lines are read already.
  ctx_ = nullptr;
  currentOnThread = outerOnThread_;
}

bool ScriptHeap::nativeStackExceeded() {
  const ScriptHeap* heap = currentOnThread;
  if (!heap) return false;
  const char* here = static_cast<const char*>(__builtin_frame_address(0));
  const std::size_t used = heap->stackBase_ > here ? static_cast<std::size_t>(heap->stackBase_ - here)
                                                   : static_cast<std::size_t>(here - heap->stackBase_);
  return used > heap->limits_.stackLimit;
}

bool ScriptHeap::deadlinePassed() {
  if (timedOut_ && !inLogBudget_) return true;
  if (limits_.clock() < deadline_) return false;
  if (!inLogBudget_) timedOut_ = true;
  allocator_.refuseAll(true);
  return true;
}

void ScriptHeap::startLogBudget() {
  inLogBudget_ = true;
  allocator_.refuseAll(false);
  deadline_ = limits_.clock() + limits_.logBudget;
}

bool ScriptHeap::allocationPastDeadline() {
  if (timedOut_ && !inLogBudget_) return true;
  // Reading the clock on every allocation was a large part of converting a
  // big map; a refusal comes at most a few dozen small allocations late.
  if (++allocationsSinceClock_ < kAllocationsPerClockRead) return false;
  allocationsSinceClock_ = 0;
  return deadlinePassed();
}

void* ScriptHeap::alloc(void* udata, std::size_t size) {
  auto* heap = static_cast<ScriptHeap*>(udata);
  if (heap->allocationPastDeadline()) return nullptr;
  return heap->allocator_.allocate(size);
}

void* ScriptHeap::realloc(void* udata, void* ptr, std::size_t size) {
  auto* heap = static_cast<ScriptHeap*>(udata);
  if (size != 0 && heap->allocationPastDeadline()) return nullptr;
  return heap->allocator_.reallocate(ptr, size);
}

void ScriptHeap::free(void* udata, void* ptr) { static_cast<ScriptHeap*>(udata)->allocator_.release(ptr); }

}  // namespace qirvo::plugins::engine

extern "C" int qirvo_duk_exec_timeout_check(void* udata) {
  return udata && static_cast<qirvo::plugins::engine::ScriptHeap*>(udata)->deadlinePassed() ? 1 : 0;
}

extern "C" int qirvo_duk_native_stack_check(void) {
  return qirvo::plugins::engine::ScriptHeap::nativeStackExceeded() ? 1 : 0;
}
