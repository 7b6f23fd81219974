// How the process keeps and hands back freed memory, read from its resident size.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "platform/memory.hpp"

namespace tamrix::platform {
namespace {

// The process's resident size in bytes, from /proc/self/statm.
long resident_bytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return -1;
  long size = 0, resident = 0;
  const int read = std::fscanf(f, "%ld %ld", &size, &resident);
  std::fclose(f);
  return read == 2 ? resident * ::sysconf(_SC_PAGE_SIZE) : -1;
}

constexpr std::size_t song_bytes = std::size_t{42} << 20;  // four minutes of mono float samples
constexpr long slack = long{8} << 20;

// A worker thread (with a heap of its own) makes a song-length buffer, fills it and frees it.
// Returns the resident size while the buffer lived.
long make_and_free_on_a_worker(bool song_length) {
  long during = 0;
  std::thread worker([&] {
    std::optional<SongLengthBuffers> hold;
    if (song_length) hold.emplace();
    std::vector<float> samples(song_bytes / sizeof(float));
    std::memset(samples.data(), 1, song_bytes);
    hold.reset();
    during = resident_bytes();
  });
  worker.join();
  return during;
}

TEST(Memory, ASongLengthBufferMadeOnAWorkerGoesBackWhenFreed) {
  keep_freed_memory_for_reuse();
  // A first round so the worker heaps and the test's own pages exist before the baseline.
  (void)make_and_free_on_a_worker(true);
  return_freed_memory();
  const long before = resident_bytes();
  ASSERT_GT(before, 0);
  const long during = make_and_free_on_a_worker(true);
  EXPECT_GT(during - before, static_cast<long>(song_bytes) - slack) << "the buffer was never resident";
  return_freed_memory();  // a trim alone leaves a worker heap's freed top where it is
  const long after = resident_bytes();
  EXPECT_LT(after - before, slack) << "the freed buffer stayed resident: " << (after - before) / (1 << 20)
                                   << " MiB";
}

TEST(Memory, BlocksMadeWithoutOneStayForReuse) {
  // The plan rebuild relies on this: a large block freed is kept, so the next one reuses its
  // pages. Here on the main thread, whose heap hands back nothing without a trim.
  keep_freed_memory_for_reuse();
  const long before = resident_bytes();
  {
    std::vector<float> block(song_bytes / sizeof(float));
    std::memset(block.data(), 1, song_bytes);
  }
  const long after = resident_bytes();
  EXPECT_GT(after - before, static_cast<long>(song_bytes) - slack);
  return_freed_memory();
  EXPECT_LT(resident_bytes() - before, slack) << "a trim hands the main heap's freed top back";
}

}  // namespace
}  // namespace tamrix::platform
