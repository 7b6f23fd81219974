#pragma once
// Reading an enumeration field with the record reader machinery.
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

}  // namespace tamrix
