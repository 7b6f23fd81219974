#pragma once
// Reading and writing OSC arguments as JSON.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "records/osc_arg.hpp"
#include "json/json.hpp"

namespace tamrix {

// Readers. Both keys are required. The list readers read a whole JSON array.
// A value read from text may come with the text's integers beyond 64 bits (paths relative to the
// value), which an integer field then refuses as out of range, as the text reader does.
std::expected<std::vector<OscArg>, std::string> osc_arg_from_text(std::string_view text);
std::expected<OscArg, std::string> osc_arg_from_value(json::Value value, const json::BigIntegers& big = {});
std::expected<std::vector<OscArg>, std::string> osc_args_from_value(json::Value value,
                                                                    const json::BigIntegers& big = {});
std::expected<std::vector<OscArg>, std::string> osc_arg_from_value_ref(const json::Value& value,
                                                                       const json::BigIntegers& big = {});
std::string_view osc_arg_expecting();

// Writers. write_osc_args writes the member `key` with the list into an open object.
void write_osc_args(json::ObjectWriter& w, std::string_view key, const std::vector<OscArg>& args);
json::Value osc_arg_to_value(const std::vector<OscArg>& args);
void osc_args_to_value(json::Value& object, std::string_view key, const std::vector<OscArg>& args);

// Reader machinery for enclosing records (instantiated for json::TextIn, ValueTake and ValueRef).
template <class In>
OscArg read_osc_arg(In& in);
template <class In>
std::vector<OscArg> read_osc_args(In& in);

}  // namespace tamrix
