#pragma once
// An OSC argument as a field of an enclosing record (a target): read and written through its own
// table.
#include <string>

#include "records/fields.hpp"
#include "records/osc_arg.hpp"
#include "records/osc_arg_json.hpp"

namespace tamrix {

// One argument: its compact object and its JSON value.
void write_osc_arg(std::string& out, const OscArg& arg);
json::Value osc_arg_value(const OscArg& arg);

namespace fields {
template <>
struct Codec<OscArg> {
  template <class In>
  static OscArg read(In& in) {
    return read_osc_arg(in);
  }
  static void write(std::string& out, const OscArg& a) { write_osc_arg(out, a); }
  static json::Value value(const OscArg& a) { return osc_arg_value(a); }
};
}  // namespace fields

}  // namespace tamrix
