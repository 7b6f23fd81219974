#pragma once
// The show clock: turns the recorder's stream of late, jittery clock reports into a position
// that can be read at any instant. It keeps an anchor (a time and the position then) and runs it
// at the reported frame rate; between jumps the anchor is refined from a two-second window of
// reports, taking the one that arrived with the least delay. It has no clock of its own: every
// time is passed in (engine seconds); positions are recorder frames.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamrix::show {

// What a reader of the show clock needs: the last report and the anchor that the position runs
// from.
struct ClockReading {
  std::optional<double> ms;  // the recorder's timestamp of the last report (milliseconds)
  std::string src;           // clock source of the last report ("ltc" = linear timecode)
  std::optional<std::string> folder;
  double fps = 30.0;
  double last_t = -1.0e9;  // so that every freshness and link test fails until the first report
  double last_pos = 0.0;
  double anchor_t = 0.0;
  double anchor_pos = 0.0;
  std::uint64_t resyncs = 0;  // re-anchorings caused by a position jump; never reset
  double age = 0.0;           // seconds, how old the recorder said the position was
  bool running = false;
};

struct ShowClock : ClockReading {
  std::vector<std::pair<double, double>> samples;  // (arrival time, offset implied at anchor_t)

  // The clock without its window of reports, which only update_ms reads: a copy taken under a
  // lock stays small.
  ClockReading reading() const { return *this; }

  // Feeds one report that arrived at `now`.
  void update_ms(double now, bool report_running, double pos, double report_fps,
                 std::optional<std::string> report_folder, std::string_view report_src,
                 std::optional<double> report_ms, double report_age);
};

// The frame rate used when a report gives none that is usable.
inline constexpr double default_fps = 30.0;
// Reports older than this (seconds, by arrival) leave the window.
inline constexpr double window_seconds = 2.0;
// With recorder timestamps on both reports: more than this many frames off is a jump.
inline constexpr double timestamp_tolerance_frames = 1.0;
// Without them: this many frames ahead of the prediction, or a quarter second behind, is a jump.
inline constexpr double ahead_tolerance_frames = 1.5;
inline constexpr double behind_tolerance_seconds = 0.25;

// The estimated position at time t: the anchor run at the frame rate while running, else the
// last reported position.
inline double pos_at(const ClockReading& clock, double t) {
  return clock.running ? clock.anchor_pos + (t - clock.anchor_t) * clock.fps : clock.last_pos;
}

}  // namespace tamrix::show
