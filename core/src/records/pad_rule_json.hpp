#pragma once
// Reading and writing a pad rule as JSON.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "records/pad_rule.hpp"
#include "json/json.hpp"

namespace tamrix {

// Field number 0..17 of a key, or 18 for a key the rule does not declare.
std::size_t pad_rule_field_index(std::string_view key);
std::string_view pad_rule_expecting();

// Readers: a whole JSON text (positioned errors), a JSON value taken over, a JSON value looked at.
// A value read from text may come with the text's integers beyond 64 bits (paths relative to the
// value), which an integer field then refuses as out of range, as the text reader does.
std::expected<PadRule, std::string> pad_rule_from_text(std::string_view text);
std::expected<PadRule, std::string> pad_rule_from_value(json::Value value, const json::BigIntegers& big = {});
std::expected<PadRule, std::string> pad_rule_from_value_ref(const json::Value& value,
                                                            const json::BigIntegers& big = {});

// Compact text: all 18 keys in declaration order.
void write_pad_rule(std::string& out, const PadRule& rule);
std::string write_pad_rule_json(const PadRule& rule);
// The rule as a JSON value: keys in byte order, `min` and `max` widened to 64-bit floats.
json::Value pad_rule_to_value(const PadRule& rule);

// List readers shared with the swap reader ("at") and the rule's own lists.
template <class In>
PadRule read_pad_rule(In& in);
template <class In>
std::vector<double> f64_list_read(In& in);

}  // namespace tamrix
