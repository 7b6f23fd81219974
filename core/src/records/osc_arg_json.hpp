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
std::expected<std::vector<OscArg>, std::string> osc_arg_from_text(std::string_view text);
std::expected<OscArg, std::string> osc_arg_from_value(json::Value value);
std::expected<std::vector<OscArg>, std::string> osc_args_from_value(json::Value value);
std::expected<std::vector<OscArg>, std::string> osc_arg_from_value_ref(const json::Value& value);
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
