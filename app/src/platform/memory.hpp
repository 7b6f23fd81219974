#pragma once
// How the process hands memory back to the system.

namespace tamrix::platform {

// Keeps freed memory with the process instead of returning it to the system at once. The
// press plan and the analyses are rebuilt whole, tens of megabytes at a time; memory that
// goes back to the system must be faulted in page by page on the next rebuild, which costs
// more than the rebuild's own work. Called once at program start, before other threads run.
void keep_freed_memory_for_reuse();

}  // namespace tamrix::platform
