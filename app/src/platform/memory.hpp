#pragma once
// How much memory the system has, and how the process hands memory back to it.
#include <cstdint>
#include <optional>

namespace tamrix::platform {

// Keeps freed memory with the process instead of returning it to the system at once. The
// press plan and the analyses are rebuilt whole, tens of megabytes at a time; memory that
// goes back to the system must be faulted in page by page on the next rebuild, which costs
// more than the rebuild's own work. Called once at program start, before other threads run.
void keep_freed_memory_for_reuse();

// Gives the pages of memory freed so far back to the system now, whatever the setting above
// keeps. For after a large and rare release (the stems job's idle run states, a gigabyte per
// worker): the next rebuild then faults in its pages once more, which is the lesser cost.
// One kind of freed memory stays: a block freed at the end of another thread's heap (each
// thread beyond the first allocates from a heap of its own) is kept for that thread, up to
// 64 MiB per heap. Work that makes song-length buffers on such threads holds a
// SongLengthBuffers while it allocates, so those buffers never land there.
void return_freed_memory();

// While one of these lives, in any thread, every block of 32 MiB or more gets a mapping of its
// own, which goes back to the system the moment it is freed. A decoded song (42 MB for four
// minutes of mono float samples) made on a worker thread otherwise stays with that worker's
// heap after it is freed; with songs decoded on several workers in turn, each worker comes to
// hold one, and the process grows song by song over a show. Blocks of that size are few, so
// their own mappings cost little; smaller blocks are untouched. Has no effect unless
// keep_freed_memory_for_reuse() raised the threshold (below it, the system's own rule already
// maps such blocks).
class SongLengthBuffers {
 public:
  SongLengthBuffers();
  ~SongLengthBuffers();
  SongLengthBuffers(const SongLengthBuffers&) = delete;
  SongLengthBuffers& operator=(const SongLengthBuffers&) = delete;
};

// Bytes of physical memory; none when the system does not say.
std::optional<std::uint64_t> physical_memory_bytes();

}  // namespace tamrix::platform
