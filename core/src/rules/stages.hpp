#pragma once
// The two stages of rules::presses, each in its own source: the candidates a rule's source picks,
// and the chain of filters and hand edits every source goes through.
#include <span>
#include <vector>

#include "records/analysis.hpp"
#include "records/pad_rule.hpp"
#include "rules/press.hpp"

namespace tamrix::rules {

// The candidates of the rule's source, in analysis order.
std::vector<Press> source_candidates(const Analysis& analysis, const PadRule& rule,
                                     std::span<const double> beat_times, float top);

// The candidates filtered, edited by hand and sorted by time.
std::vector<Press> filter_chain(const Analysis& analysis, const PadRule& rule,
                                std::span<const double> beat_times, std::vector<Press> candidates);

// True for the sources whose presses must land where the song is loud and before its tail.
bool needs_loudness(RuleSource source);

}  // namespace tamrix::rules
