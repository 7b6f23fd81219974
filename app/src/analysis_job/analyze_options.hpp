#pragma once
// What every analysis the program runs takes from the process rather than from the song: the
// clock that times it and the debug switch.
#include "analysis/analyze.hpp"
#include "platform/clock.hpp"

namespace tamrix::analysis_job {

// True when TAMRIX_DEBUG is present with a valid UTF-8 value (the empty one included).
bool analysis_debug_enabled();

// Sets the options' clock to `clock` (the steady clock unless told) and, when
// analysis_debug_enabled(), sends the analysis's debug lines to standard error.
void add_process_options(analysis::AnalyzeOptions& options,
                         platform::Clock& clock = platform::steady_clock());

}  // namespace tamrix::analysis_job
