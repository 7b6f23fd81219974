/*
 * Non-template lookups from a stored name to its variant's index, all going through enum_from_name
 * and so through the EnumNames lists.
 */
#include "records/enums.hpp"

namespace tamrix {

namespace {
// The cast gives the list position because the enumerators count from 0: for SectionKind, "break"
// gives 4 and "break_" nothing.
template <class E>
std::optional<std::size_t> index_of(std::string_view name) {
  if (auto e = enum_from_name<E>(name)) return static_cast<std::size_t>(*e);
  return std::nullopt;
}
}  // namespace

std::optional<std::size_t> rule_source_variant_index(std::string_view name) {
  return index_of<RuleSource>(name);
}
std::optional<std::size_t> grid_variant_index(std::string_view name) { return index_of<Grid>(name); }
std::optional<std::size_t> spread_variant_index(std::string_view name) { return index_of<Spread>(name); }
std::optional<std::size_t> hit_kind_variant_index(std::string_view name) { return index_of<HitKind>(name); }
std::optional<std::size_t> section_kind_variant_index(std::string_view name) {
  return index_of<SectionKind>(name);
}

}  // namespace tamrix
