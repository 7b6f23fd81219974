#include "resparam/block_alloc.hpp"

#if defined(__linux__)
#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <mutex>
#endif

namespace tamrix::resparam {

#if defined(__linux__)
namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
std::size_t mapped_size(std::size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

// Freed blocks kept mapped for the next index: a composition polled again and again builds an
// index of the same sizes every time, and a block taken back from here has its pages already
// there, where a new mapping would fault in and clear every one of them again. At most
// kKeptBytes in all (as much as the heap keeps of its own free top) and kKeptBlocks blocks; the
// longest kept is unmapped first to make room. An index reserves more than it writes (a
// 200-layer composition's index maps about 240 MB and writes about 110 MB of it), and only the
// pages written take memory.
constexpr std::size_t kKeptBytes = std::size_t{1} << 30;
constexpr std::size_t kKeptBlocks = 64;

struct KeptBlock {
  void* p = nullptr;
  std::size_t size = 0;
};

struct Kept {
  std::mutex lock;
  std::array<KeptBlock, kKeptBlocks> blocks;  // [0, count), the longest kept first
  std::size_t count = 0;
  std::size_t bytes = 0;
};

// Never destroyed: an index held by a static object may free its blocks at exit, after the
// statics made later than it are gone.
Kept& kept() {
  static Kept& k = *new Kept;
  return k;
}

void* take_kept(std::size_t size) {
  Kept& k = kept();
  const std::lock_guard hold(k.lock);
  for (std::size_t i = k.count; i-- > 0;) {
    if (k.blocks[i].size != size) continue;
    void* p = k.blocks[i].p;
    for (std::size_t j = i + 1; j < k.count; ++j) k.blocks[j - 1] = k.blocks[j];
    --k.count;
    k.bytes -= size;
    return p;
  }
  return nullptr;
}

// Keeps the block, or unmaps it when it alone is above the bound.
void keep(void* p, std::size_t size) noexcept {
  if (size > kKeptBytes) {
    munmap(p, size);
    return;
  }
  Kept& k = kept();
  const std::lock_guard hold(k.lock);
  std::size_t drop = 0;
  std::size_t dropped_bytes = 0;
  while (drop < k.count && (k.count - drop >= kKeptBlocks || k.bytes - dropped_bytes + size > kKeptBytes)) {
    munmap(k.blocks[drop].p, k.blocks[drop].size);
    dropped_bytes += k.blocks[drop].size;
    ++drop;
  }
  for (std::size_t j = drop; j < k.count; ++j) k.blocks[j - drop] = k.blocks[j];
  k.count -= drop;
  k.bytes -= dropped_bytes;
  k.blocks[k.count++] = {p, size};
  k.bytes += size;
}
}  // namespace

void* allocate_block(std::size_t bytes) {
  if (bytes < kHugePage) return ::operator new(bytes);
  const std::size_t size = mapped_size(bytes);
  if (void* again = take_kept(size)) return again;
  // Mapped one huge page larger, then trimmed to a huge-page boundary at both ends.
  void* raw = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const std::size_t tail = kHugePage - (aligned - start);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + size), tail);
  void* block = reinterpret_cast<void*>(aligned);
  madvise(block, size, MADV_HUGEPAGE);  // a hint: without huge pages the block still works
  return block;
}

void free_block(void* p, std::size_t bytes) noexcept {
  if (p == nullptr) return;
  if (bytes < kHugePage) {
    ::operator delete(p);
    return;
  }
  keep(p, mapped_size(bytes));
}

std::size_t kept_block_bytes() {
  Kept& k = kept();
  const std::lock_guard hold(k.lock);
  return k.bytes;
}
#else
void* allocate_block(std::size_t bytes) { return ::operator new(bytes); }
void free_block(void* p, std::size_t) noexcept { ::operator delete(p); }
std::size_t kept_block_bytes() { return 0; }
#endif

}  // namespace tamrix::resparam
