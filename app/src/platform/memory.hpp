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
void return_freed_memory();

// Bytes of physical memory; none when the system does not say.
std::optional<std::uint64_t> physical_memory_bytes();

}  // namespace tamrix::platform
