#include "json/block_alloc.hpp"

#if defined(__linux__)
#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <mutex>
#endif

namespace tamrix::json {

#if defined(__linux__)
namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
std::size_t mapped_size(std::size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

void* map_block(std::size_t size) {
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

// Freed blocks kept for reuse, each with its mapped size; the oldest first.
struct Kept {
  std::mutex mutex;
  std::array<std::pair<void*, std::size_t>, kKeptBlocks> blocks{};
  std::size_t count = 0;
  std::size_t bytes = 0;

  void remove(std::size_t i) {
    bytes -= blocks[i].second;
    for (std::size_t j = i + 1; j < count; ++j) blocks[j - 1] = blocks[j];
    --count;
  }
};

// Never destroyed: blocks may be freed by objects that outlive the statics of this file.
Kept& kept() {
  static Kept* const k = new Kept;
  return *k;
}

// The smallest kept block of at least `size` bytes, cut down to `size` (the rest is unmapped, so
// that freeing it later with its requested size unmaps all of it); null when none is that large.
void* take_kept(std::size_t size) {
  Kept& k = kept();
  const std::lock_guard lock(k.mutex);
  std::size_t best = k.count;
  for (std::size_t i = 0; i < k.count; ++i)
    if (k.blocks[i].second >= size && (best == k.count || k.blocks[i].second < k.blocks[best].second))
      best = i;
  if (best == k.count) return nullptr;
  const auto [p, have] = k.blocks[best];
  k.remove(best);
  if (have > size) munmap(static_cast<char*>(p) + size, have - size);
  return p;
}

// Keeps a freed block, giving back the oldest ones while the bounds would be exceeded; a block
// larger than the bounds is unmapped at once.
void keep(void* p, std::size_t size) {
  if (size > kKeptBlockBytes) {
    munmap(p, size);
    return;
  }
  Kept& k = kept();
  const std::lock_guard lock(k.mutex);
  while (k.count > 0 && (k.count == kKeptBlocks || k.bytes + size > kKeptBlockBytes)) {
    munmap(k.blocks[0].first, k.blocks[0].second);
    k.remove(0);
  }
  k.blocks[k.count++] = {p, size};
  k.bytes += size;
}
}  // namespace

void* allocate_block(std::size_t bytes) {
  if (bytes < kHugePage) return ::operator new(bytes);
  const std::size_t size = mapped_size(bytes);
  if (void* p = take_kept(size)) return p;
  return map_block(size);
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
  const std::lock_guard lock(k.mutex);
  return k.bytes;
}
#else
void* allocate_block(std::size_t bytes) { return ::operator new(bytes); }
void free_block(void* p, std::size_t) noexcept { ::operator delete(p); }
std::size_t kept_block_bytes() { return 0; }
#endif

}  // namespace tamrix::json
