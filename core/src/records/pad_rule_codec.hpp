#pragma once
// A pad rule as a field of an enclosing record (a pad): read and written through its own table.
#include <string>

#include "records/fields.hpp"
#include "records/pad_rule.hpp"
#include "records/pad_rule_json.hpp"

namespace tamrix::fields {

template <>
struct Codec<PadRule> {
  template <class In>
  static PadRule read(In& in) {
    return read_pad_rule(in);
  }
  static void write(std::string& out, const PadRule& r) { write_pad_rule(out, r); }
  static json::Value value(const PadRule& r) { return pad_rule_to_value(r); }
};

}  // namespace tamrix::fields
