#pragma once
// A pad rule evaluated over a song's analysis: candidates by the rule's source, then one chain of
// filters (loudness, grid, sections, ranges, beat positions, snap, every/skip, gap, per bar), then
// the hand edits. Pure functions: no I/O, no shared state, nothing fails.
#include <span>
#include <vector>

#include "records/analysis.hpp"
#include "records/pad_rule.hpp"
#include "rules/press.hpp"

namespace tamrix::rules {

// Upper end of the rule's strength window: +infinity unless `max` is finite and below 0.999, then
// the larger of `max` and `min`. The default `max` of 1.0 sets no upper limit.
float window_top(const PadRule& rule);

// True when v lies in [rule.min, top], both ends included.
inline bool in_window(const PadRule& rule, float top, float v) { return rule.min <= v && v <= top; }

// Which value of a hit the window judges and the press takes.
enum class HitValue { strength, accent };

// The hits of the given kinds whose value passes the window, in hit order, thinned by the pattern
// step when the rule asks for it; each becomes a press with its value clamped to 0..1.
std::vector<Press> hits_to_presses(const Analysis& analysis, const PadRule& rule, float top,
                                   std::span<const HitKind> kinds, HitValue value);

// The rule's presses over the analysis, sorted by time.
std::vector<Press> presses(const Analysis& analysis, const PadRule& rule);

}  // namespace tamrix::rules
