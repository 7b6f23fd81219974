#pragma once
// Reading and writing targets as JSON.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "documents/target.hpp"
#include "json/json.hpp"
#include "records/osc_arg_json.hpp"

namespace tamrix {

// Field numbers of keys (the count for an undeclared key).
std::size_t target_msg_field_index(std::string_view key);
std::size_t target_field_index(std::string_view key);
std::string_view target_msg_expecting();
std::string_view target_expecting();

// Readers of the lists (a whole JSON array) from text, a value taken over, a value looked at.
// A value read from text may come with the text's integers beyond 64 bits (paths relative to the
// value), which an integer field then refuses as out of range, as the text reader does.
std::expected<std::vector<TargetMsg>, std::string> target_msg_from_text(std::string_view text);
std::expected<std::vector<TargetMsg>, std::string> target_msg_from_value(json::Value value,
                                                                         const json::BigIntegers& big = {});
std::expected<std::vector<TargetMsg>, std::string> target_msg_from_value_ref(
    const json::Value& value, const json::BigIntegers& big = {});
std::expected<std::vector<Target>, std::string> targets_from_text(std::string_view text);
std::expected<std::vector<Target>, std::string> targets_from_value(json::Value value,
                                                                   const json::BigIntegers& big = {});
std::expected<std::vector<Target>, std::string> targets_from_value_ref(const json::Value& value,
                                                                       const json::BigIntegers& big = {});
// One target.
std::expected<Target, std::string> target_from_text(std::string_view text);
std::expected<Target, std::string> target_from_value(json::Value value, const json::BigIntegers& big = {});
std::expected<Target, std::string> target_from_value_ref(const json::Value& value,
                                                         const json::BigIntegers& big = {});

// Writers. write_targets writes the member "targets" into an open object.
void write_target_msgs(std::string& out, const std::vector<TargetMsg>& msgs);
void write_targets(json::ObjectWriter& w, const std::vector<Target>& targets);
json::Value target_msgs_to_value(const std::vector<TargetMsg>& msgs);
json::Value target_to_value(const Target& target);
void target_to_value(json::Value& object, const std::vector<Target>& targets);

// Reader machinery for enclosing records (instantiated for json::TextIn, ValueTake and ValueRef).
template <class In>
std::vector<TargetMsg> read_target_msgs(In& in);
template <class In>
Target read_target(In& in);
template <class In>
std::vector<Target> read_targets(In& in);

}  // namespace tamrix
