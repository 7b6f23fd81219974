#include "analysis_job/analyze_options.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "text/utf8.hpp"

namespace tamrix::analysis_job {

bool analysis_debug_enabled() {
  const char* v = std::getenv("TAMRIX_DEBUG");
  return v != nullptr && text::is_valid_utf8(v);
}

void add_process_options(analysis::AnalyzeOptions& options, platform::Clock& clock) {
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
