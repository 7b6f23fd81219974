#include "platform/memory.hpp"

#include <malloc.h>
#include <unistd.h>

#include <mutex>

namespace tamrix::platform {

namespace {

constexpr int kept_mmap_threshold = 256 * 1024 * 1024;
constexpr int song_length_mmap_threshold = 32 * 1024 * 1024;

std::mutex song_length_lock;
int song_length_holders = 0;    // under song_length_lock
bool threshold_raised = false;  // under song_length_lock

}  // namespace

void keep_freed_memory_for_reuse() {
  // Blocks up to 256 MiB come from the heap rather than from their own mappings, and the
  // heap's free top is kept up to 1 GiB, so a rebuild reuses the pages of the one before.
  const std::lock_guard hold(song_length_lock);
  mallopt(M_MMAP_THRESHOLD, song_length_holders > 0 ? song_length_mmap_threshold : kept_mmap_threshold);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
  threshold_raised = true;
}

SongLengthBuffers::SongLengthBuffers() {
  const std::lock_guard hold(song_length_lock);
  if (song_length_holders++ == 0 && threshold_raised) mallopt(M_MMAP_THRESHOLD, song_length_mmap_threshold);
}

SongLengthBuffers::~SongLengthBuffers() {
  const std::lock_guard hold(song_length_lock);
  if (--song_length_holders == 0 && threshold_raised) mallopt(M_MMAP_THRESHOLD, kept_mmap_threshold);
}

void return_freed_memory() { (void)malloc_trim(0); }

std::optional<std::uint64_t> physical_memory_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

}  // namespace tamrix::platform
