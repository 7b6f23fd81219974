#pragma once
// The eight enumerations of the stored records. Each is stored as its lower-case name; the order
// of the names is the declaration order (the variant's index). C++ keywords get a trailing "_".
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tamrix {

enum class RuleSource : std::uint8_t {
  accent,
  hit,
  kick,
  snare,
  hat,
  beat,
  bar,
  phrase,
  section,
  drop,
  manual,
  snareonly,
  clap,
  bass,
  vocal,
  offbeat,
  build,
  cut,
  break_,
  fill,
};
enum class Grid : std::uint8_t { any, beat, eighth, sixteenth };
enum class Spread : std::uint8_t { turn, strength, beat, bars, random };
enum class PadMode : std::uint8_t { trigger, flash, float_ };
enum class HitKind : std::uint8_t { kick, snare, hat, onset, clap, bass, vocal };
enum class SectionKind : std::uint8_t { intro, verse, build, drop, break_, outro };
enum class EventKind : std::uint8_t { build, cut, fill };
enum class ArmWhen : std::uint8_t { rec, play };

// The stored names of each enumeration, in declaration order.
template <class E>
struct EnumNames;

template <>
struct EnumNames<RuleSource> {
  static constexpr std::array<std::string_view, 20> names{
      "accent", "hit",       "kick", "snare", "hat",   "beat",    "bar",   "phrase", "section", "drop",
      "manual", "snareonly", "clap", "bass",  "vocal", "offbeat", "build", "cut",    "break",   "fill"};
};
template <>
struct EnumNames<Grid> {
  static constexpr std::array<std::string_view, 4> names{"any", "beat", "eighth", "sixteenth"};
};
template <>
struct EnumNames<Spread> {
  static constexpr std::array<std::string_view, 5> names{"turn", "strength", "beat", "bars", "random"};
};
template <>
struct EnumNames<PadMode> {
  static constexpr std::array<std::string_view, 3> names{"trigger", "flash", "float"};
};
template <>
struct EnumNames<HitKind> {
  static constexpr std::array<std::string_view, 7> names{"kick", "snare", "hat",  "onset",
                                                         "clap", "bass",  "vocal"};
};
template <>
struct EnumNames<SectionKind> {
  static constexpr std::array<std::string_view, 6> names{"intro", "verse", "build", "drop", "break", "outro"};
};
template <>
struct EnumNames<EventKind> {
  static constexpr std::array<std::string_view, 3> names{"build", "cut", "fill"};
};
template <>
struct EnumNames<ArmWhen> {
  static constexpr std::array<std::string_view, 2> names{"rec", "play"};
};

// The variant's stored name.
template <class E>
constexpr std::string_view enum_name(E e) {
  const auto i = static_cast<std::size_t>(e);
  return i < EnumNames<E>::names.size() ? EnumNames<E>::names[i] : std::string_view{};
}

// The variant with this name (compared byte for byte), or nothing.
template <class E>
constexpr std::optional<E> enum_from_name(std::string_view name) {
  for (std::size_t i = 0; i < EnumNames<E>::names.size(); ++i) {
    if (EnumNames<E>::names[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

// Name lookups: the index in declaration order, or nothing for a name outside the list.
std::optional<std::size_t> rule_source_variant_index(std::string_view name);
std::optional<std::size_t> grid_variant_index(std::string_view name);
std::optional<std::size_t> spread_variant_index(std::string_view name);
std::optional<std::size_t> hit_kind_variant_index(std::string_view name);
std::optional<std::size_t> section_kind_variant_index(std::string_view name);

}  // namespace tamrix
