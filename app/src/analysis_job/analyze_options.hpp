#pragma once
// What every analysis the program runs takes from the process rather than from the song: the
// clock that times it, the debug switch and the worker threads.
#include <cstddef>
#include <string_view>

#include "analysis/analyze.hpp"
#include "platform/clock.hpp"

namespace tamrix::analysis_job {

// The name of the threads an analysis spreads its work over.
inline constexpr std::string_view kWorkerThreadName = "tmx-analysis-w";

// How many tasks an analysis runs at once on a machine with `cores` processors: one fewer, so the
// rest of the program keeps a processor, and at least one.
std::size_t analysis_width(unsigned cores);

// The analysis's task runner: each task on a thread of its own named kWorkerThreadName, in the
// scheduling class of the thread that runs the analysis; analysis_width() of the processors this
// process may use.
dsp::Tasks analysis_tasks();

// True when TAMRIX_DEBUG is present with a valid UTF-8 value (the empty one included).
bool analysis_debug_enabled();

// Sets the options' clock to `clock` (the steady clock unless told) and their task runner to
// analysis_tasks() and, when analysis_debug_enabled(), sends the analysis's debug lines to
// standard error.
void add_process_options(analysis::AnalyzeOptions& options,
                         platform::Clock& clock = platform::steady_clock());

}  // namespace tamrix::analysis_job
