#include "json/block_alloc.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace tamrix::json {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

bool all_bytes(const void* p, std::size_t n, unsigned char b) {
  const auto* c = static_cast<const unsigned char*>(p);
  return std::all_of(c, c + n, [b](unsigned char x) { return x == b; });
}

// A freed block is handed out again, whole or cut down; two blocks in use at once never share a
// byte, and each can be written over its full size.
TEST(BlockAlloc, ReusedBlocksHoldTheirFullSizeAndNeverOverlap) {
  struct Case {
    std::size_t freed, first, second;  // bytes
  };
  const Case cases[] = {
      {8 * kMiB, 3 * kMiB, 3 * kMiB},          // a kept block cut down, then a fresh one
      {3 * kMiB, 8 * kMiB, 8 * kMiB},          // kept block too small for either
      {4 * kMiB, 4 * kMiB, 4 * kMiB},          // the same size again
      {6 * kMiB + 1, 2 * kMiB, 4 * kMiB + 7},  // sizes off the 2 MiB grid
      {4 * kMiB, kMiB, 2 * kMiB},              // a small request from the heap
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.freed << " " << c.first << " " << c.second);
    void* old = allocate_block(c.freed);
    std::memset(old, 0x5a, c.freed);
    free_block(old, c.freed);
    void* a = allocate_block(c.first);
    void* b = allocate_block(c.second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    std::memset(a, 0x11, c.first);
    std::memset(b, 0x22, c.second);
    EXPECT_TRUE(all_bytes(a, c.first, 0x11));
    EXPECT_TRUE(all_bytes(b, c.second, 0x22));
    free_block(a, c.first);
    free_block(b, c.second);
  }
}

// Freed blocks are kept only within the bounds, however many are freed, and one larger than
// the bounds is given back at once. The blocks are never written, so they cost no memory.
TEST(BlockAlloc, KeptBlocksStayWithinTheirBounds) {
  std::vector<void*> blocks;
  const std::size_t size = kKeptBlockBytes / 8 + 2 * kMiB;
  for (std::size_t i = 0; i < kKeptBlocks + 4; ++i) blocks.push_back(allocate_block(size));
  for (void* p : blocks) {
    free_block(p, size);
    EXPECT_LE(kept_block_bytes(), kKeptBlockBytes);
  }
  EXPECT_GT(kept_block_bytes(), 0u);
  const std::size_t huge = kKeptBlockBytes + 2 * kMiB;
  void* p = allocate_block(huge);
  const std::size_t before = kept_block_bytes();
  free_block(p, huge);
  EXPECT_LE(kept_block_bytes(), before);
  // Blocks of the kept size are still handed out and usable.
  std::vector<void*> again;
  for (std::size_t i = 0; i < kKeptBlocks + 2; ++i) {
    again.push_back(allocate_block(size));
    static_cast<unsigned char*>(again.back())[size - 1] = 1;
  }
  for (void* q : again) free_block(q, size);
  EXPECT_LE(kept_block_bytes(), kKeptBlockBytes);
}

}  // namespace
}  // namespace tamrix::json
