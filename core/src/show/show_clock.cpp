#include "show/show_clock.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tamrix::show {

void ShowClock::update_ms(double now, bool report_running, double pos, double report_fps,
                          std::optional<std::string> report_folder, std::string_view report_src,
                          std::optional<double> report_ms, double report_age) {
  // Clean the inputs. An unusable fps falls back to the default, not to the previous value.
  age = std::isfinite(report_age) ? std::max(report_age, 0.0) : 0.0;
  const bool ms_valid = report_ms.has_value() && std::isfinite(*report_ms);
  const double new_fps = std::isfinite(report_fps) && report_fps > 0.0 ? report_fps : default_fps;
  const double new_pos = std::isfinite(pos) ? pos : last_pos;

  // Anything but a running clock that keeps its rate, folder and source re-anchors.
  bool reanchor = !(report_running && running && std::fabs(new_fps - fps) <= 1e-6 &&
                    report_folder == folder && report_src == src);

  // Otherwise the position is tested against the estimate; a miss is a jump.
  if (!reanchor) {
    bool jump = false;
    if (ms_valid && ms.has_value()) {
      const double expected = last_pos + new_fps * (*report_ms - *ms) / 1000.0;
      jump = std::fabs(new_pos - expected) > timestamp_tolerance_frames;
    } else {
      const double predicted = anchor_pos + fps * (now - anchor_t);
      jump = new_pos - predicted > ahead_tolerance_frames ||
             predicted - new_pos > behind_tolerance_seconds * new_fps;
    }
    if (jump) {
      reanchor = true;
      ++resyncs;
    }
  }

  // Store the report.
  ms = ms_valid ? report_ms : std::nullopt;
  fps = new_fps;
  running = report_running;
  folder = std::move(report_folder);
  src.assign(report_src);
  last_t = now;
  last_pos = new_pos;

  // A re-anchoring starts the window afresh.
  if (reanchor) {
    anchor_t = now;
    anchor_pos = new_pos;
    samples.assign(1, {now, new_pos});
    return;
  }

  // Otherwise the least delayed report of the last two seconds sets the anchor position.
  samples.emplace_back(now, new_pos - fps * (now - anchor_t));
  std::erase_if(samples, [&](const auto& s) { return s.first < now - window_seconds; });
  double best = -std::numeric_limits<double>::infinity();
  for (const auto& s : samples)
    if (!std::isnan(s.second)) best = std::max(best, s.second);
  anchor_pos = best;
}

}  // namespace tamrix::show
