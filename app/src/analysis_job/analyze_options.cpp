/*
 * Gathers the settings an analysis takes from the running process: a task runner sized to the
 * processor count, a nanosecond clock and, when debugging is on, a line writer to standard error.
 */
#include "analysis_job/analyze_options.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/threads.hpp"
#include "text/utf8.hpp"

namespace tamrix::analysis_job {

bool analysis_debug_enabled() {
  const char* v = std::getenv("TAMRIX_DEBUG");
  return v != nullptr && text::is_valid_utf8(v);
}

// 8 cores give 7; 0 and 1 both give 1, because 0 - 1 would wrap to a huge unsigned count.
std::size_t analysis_width(unsigned cores) { return cores > 1 ? cores - 1 : 1; }

dsp::Tasks analysis_tasks() {
  return {[](std::size_t count, const std::function<void(std::size_t)>& task) {
            platform::run_on_threads(kWorkerThreadName, platform::ThreadClass::inherited, count, task);
          },
          analysis_width(platform::available_cores())};
}

void add_process_options(analysis::AnalyzeOptions& options, platform::Clock& clock) {
  options.tasks = analysis_tasks();
  // Captured by reference, so the clock must outlive the options.
  options.clock = [&clock] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clock.now().time_since_epoch());
  };
  if (analysis_debug_enabled()) {
    options.debug_line = [](std::string_view line) {
      (void)std::fwrite(line.data(), 1, line.size(), stderr);
    };
  }
}

}  // namespace tamrix::analysis_job
