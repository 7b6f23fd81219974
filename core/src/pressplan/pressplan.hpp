#pragma once
// The value rules of the press plan: which swap and target a press uses, how long it is held,
// where a song's beats fall after a downbeat shift, and the order of the plan with its
// neighbouring duplicates dropped. No engine, no lock: the plan builder feeds these values.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/analysis.hpp"
#include "records/enums.hpp"
#include "records/osc_message.hpp"

namespace tamrix::pressplan {

inline constexpr std::uint32_t trigger_hold_ms = 60;
inline constexpr std::uint32_t min_hold_ms = 20;
inline constexpr std::uint32_t max_hold_ms = 60000;

// A press this much before a placement's audio offset still counts.
inline constexpr double time_slack = 1e-9;
// Seconds around a swap's single times.
inline constexpr double swap_at_window = 0.02;
// Two presses of the same job this close (plan units) are one.
inline constexpr double duplicate_window = 1e-6;

// What the swap choice reads of one of a pad's swaps.
struct SwapSpan {
  double from = 0.0;           // span start, inclusive, song seconds
  double to = 0.0;             // span end, exclusive
  std::span<const double> at;  // single press times; when not empty the span is not used
  bool has_targets = false;    // a swap without targets never applies
};

// Which target list a press at song time t uses: 0 for the pad's own, i + 1 for swap i.
// The smallest span wins (single times count as span 0); on equal spans the later swap.
std::uint32_t choose_swap(std::span<const SwapSpan> swaps, double t);

// The hold of a press at song time t: `hold_beats` beats of the local beat gap (held to
// 0.15..3 s) when the song has two beats or more and hold_beats is above 0, else flash_ms;
// then held to min_hold_ms..max_hold_ms.
std::uint32_t hold_ms(std::uint32_t flash_ms, float hold_beats, std::span<const double> beats, double t);

// The presses a pad (or one of its swaps) has spread so far.
struct SpreadCounters {
  std::uint64_t turns = 0;
  std::optional<std::uint32_t> last;  // the target index of the last press
};

// The target index (below `count`, which is at least 1) of a press with this slot.
std::uint32_t spread_index(Spread spread, std::uint32_t slot, std::uint32_t count, const SpreadCounters& c);

// Plan units per second: 1000 for a preview, else the frame rate rounded (at least 1), or 30
// when there is none.
double plan_scale(bool preview, double fps);

// "Tempo 128.00": two decimals.
std::string tempo_label(double bpm);

// A tempo as the fraction of Resolume's tempo range it sends, held to 0..1.
double tempo_fraction(double bpm, std::pair<double, double> range);

// The analysis with its bars moved by `shift` beats: the beat at index i gets
// k = i - shift, bar floor(k / b) and n (k mod b) + 1, b = max(beatsPerBar, 1).
// A shift of 0 gives the analysis itself.
std::shared_ptr<const Analysis> shifted_analysis(const std::shared_ptr<const Analysis>& analysis,
                                                 std::int32_t shift);

// What the plan's order and its duplicate test read of a press job.
struct JobFace {
  std::string_view key;  // MIDI key text
  std::string_view label;
  std::span<const OscMessage> down;
};

// Time (NaN after every number), then MIDI key, then label, by bytes; false when all three
// are equal. A strict weak order for any values.
bool sorts_before(double at_a, const JobFace& a, double at_b, const JobFace& b);

// What a planned press is for: a pad of the song, or the tempo sync sent along with it.
enum class PressOrigin : std::uint8_t { pad, tempo_sync };

// One press of a plan while it is built: a few bytes that point at its job and its placement.
struct Row {
  double at = 0.0;  // plan units
  double t = 0.0;   // song seconds
  std::uint32_t job = 0;
  std::uint32_t item = 0;
  std::uint32_t seq = 0;  // append position: equal rows keep it
  PressOrigin kind = PressOrigin::pad;
};

// Whether two rows fire the same press: the same kind, times within duplicate_window, and the
// same job, or jobs of the same key and label whose down messages go to the same addresses.
bool same_press(const Row& a, const JobFace& x, const Row& b, const JobFace& y);

// Sorts the rows (whose `job` indexes `jobs`) into plan order, equal rows by `seq`, and drops
// every row that is the same press as the row kept before it.
void order_rows(std::vector<Row>& rows, std::span<const JobFace> jobs);

}  // namespace tamrix::pressplan
