#pragma once
// The JSON text the program sends across its channels (command replies, events):
// compact, object keys in byte order, numbers in their shortest round-trip form,
// and every string valid UTF-8.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tamrix::platform {

// Compact JSON text of `value`. Objects come out with their keys in byte order
// (nlohmann::json keeps them so); integers in decimal; floats in the shortest text
// that reads back to the same 64-bit value, a whole number keeping ".0", a float
// that is not finite as null; bytes of a string that are not valid UTF-8 become
// U+FFFD. Never throws.
std::string compact_json(const nlohmann::json& value);

// Appends the JSON form of a 64-bit float as `compact_json` writes it.
void append_json_float(std::string& out, double value);

// Appends `text` as a JSON string literal (quotes included).
void append_json_string(std::string& out, std::string_view text);

// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD (one per maximal
// ill-formed subpart), valid text unchanged.
std::string lossy_utf8(std::string_view text);

}  // namespace tamrix::platform
