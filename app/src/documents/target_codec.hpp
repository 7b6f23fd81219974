#pragma once
// A target as a field of an enclosing record (a pad, a swap): read and written through its own
// table.
#include <string>

#include "documents/target.hpp"
#include "documents/target_json.hpp"
#include "records/fields.hpp"

namespace tamrix {

// One target's compact object.
void write_target(std::string& out, const Target& target);

namespace fields {
template <>
struct Codec<Target> {
  template <class In>
  static Target read(In& in) {
    return read_target(in);
  }
  static void write(std::string& out, const Target& t) { write_target(out, t); }
  static json::Value value(const Target& t) { return target_to_value(t); }
};
}  // namespace fields

}  // namespace tamrix
