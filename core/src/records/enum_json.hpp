#pragma once
// Reading and writing an enumeration field: its stored name as a JSON string.
#include <string>
#include <vector>

#include "records/enums.hpp"
#include "json/json_read.hpp"

namespace tamrix {

template <class E, class In>
E read_enum(In& in) {
  return static_cast<E>(json::read_variant(in, EnumNames<E>::names));
}

template <class E, class In>
std::vector<E> read_enum_list(In& in) {
  return json::read_list<E>(in, [](In& e) { return read_enum<E>(e); });
}

// Compact text and JSON value of a variant: its name as a JSON string.
template <class E>
void write_enum(std::string& out, E e) {
  json::write_string(out, enum_name(e));
}
template <class E>
json::Value enum_to_value(E e) {
  return json::Value(std::string(enum_name(e)));
}
inline void write_section_kind(std::string& out, SectionKind k) { write_enum(out, k); }
inline json::Value section_kind_to_value(SectionKind k) { return enum_to_value(k); }

}  // namespace tamrix
