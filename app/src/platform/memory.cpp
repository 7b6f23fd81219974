#include "platform/memory.hpp"

#include <malloc.h>
#include <unistd.h>

namespace tamrix::platform {

void keep_freed_memory_for_reuse() {
  // Blocks up to 256 MiB come from the heap rather than from their own mappings, and the
  // heap's free top is kept up to 1 GiB, so a rebuild reuses the pages of the one before.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
}

void return_freed_memory() { (void)malloc_trim(0); }

std::optional<std::uint64_t> physical_memory_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

}  // namespace tamrix::platform
