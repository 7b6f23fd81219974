#include "resparam/block_alloc.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

using namespace tamrix::resparam;

namespace {
constexpr std::size_t kMiB = std::size_t{1} << 20;
}  // namespace

TEST(BlockAlloc, AFreedBlockComesBackForTheNextRequestOfItsSizeOnly) {
  const std::size_t kept_before = kept_block_bytes();
  char* a = static_cast<char*>(allocate_block(6 * kMiB));
  std::memset(a, 7, 6 * kMiB);
  free_block(a, 6 * kMiB);
  EXPECT_EQ(kept_block_bytes(), kept_before + 6 * kMiB);

  // A larger request must not get the smaller block.
  char* larger = static_cast<char*>(allocate_block(8 * kMiB));
  EXPECT_NE(larger, a);
  std::memset(larger, 1, 8 * kMiB);  // all of it is there to write
  EXPECT_EQ(kept_block_bytes(), kept_before + 6 * kMiB);

  // A request that rounds to the same huge pages gets the kept block back, writable.
  char* again = static_cast<char*>(allocate_block(6 * kMiB - 100));
  EXPECT_EQ(again, a);
  std::memset(again, 3, 6 * kMiB - 100);
  EXPECT_EQ(kept_block_bytes(), kept_before);

  free_block(again, 6 * kMiB - 100);
  free_block(larger, 8 * kMiB);
  EXPECT_EQ(kept_block_bytes(), kept_before + 14 * kMiB);
}

TEST(BlockAlloc, KeptBlocksStayWithinTheirBound) {
  // Mapped but never written, these cost address space only.
  constexpr std::size_t kBound = 1024 * kMiB;
  void* a = allocate_block(600 * kMiB);
  void* b = allocate_block(600 * kMiB);
  void* huge = allocate_block(kBound + 2 * kMiB);
  free_block(a, 600 * kMiB);
  EXPECT_LE(kept_block_bytes(), kBound);
  free_block(b, 600 * kMiB);
  // The longest kept blocks made room: the second 600 MiB block is kept, the first is gone.
  EXPECT_LE(kept_block_bytes(), kBound);
  EXPECT_GE(kept_block_bytes(), 600 * kMiB);
  void* back = allocate_block(600 * kMiB);
  EXPECT_EQ(back, b);
  // A block above the bound on its own is never kept.
  const std::size_t before = kept_block_bytes();
  free_block(huge, kBound + 2 * kMiB);
  EXPECT_EQ(kept_block_bytes(), before);
  free_block(back, 600 * kMiB);
}

TEST(BlockAlloc, SmallRequestsUseTheHeapAndAreNotKept) {
  const std::size_t before = kept_block_bytes();
  void* p = allocate_block(kMiB);
  std::memset(p, 0, kMiB);
  free_block(p, kMiB);
  EXPECT_EQ(kept_block_bytes(), before);
}
