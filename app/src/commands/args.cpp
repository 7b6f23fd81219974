/*
 * Turns the named arguments of a command call into typed values or a complete rejection text. Each
 * getter first finds the key, through present when it is required or lookup when it is optional,
 * and then hands the value to a type check shared by both kinds. Errors pass back as the
 * unexpected side of the result, already worded for the caller. Integers too large for 64 bits
 * arrive as floats, so their original digits are fetched from the payload's side table to keep
 * range checks and messages exact.
 */
#include "commands/args.hpp"

#include <limits>

#include "json/json.hpp"

namespace tamrix::commands {

using nlohmann::json;

// Named as the record readers name found values, so a command's error text reads like a file's.
std::string describe_json(const json& value) { return tamrix::json::describe(value); }

// Key "id", command "play" and reason "r" give: invalid args `id` for command `play`: r
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += reason;
  return out;
}

// The command name is copied but the payload is only referenced, so the payload must outlive this
// object.
Args::Args(std::string_view command, const platform::Payload& payload)
    : command_(command), payload_(payload) {}

// Has three outcomes: an error for a bytes payload, a null pointer for a missing key, or a pointer
// into the payload. Optional getters therefore also reject a bytes payload.
std::expected<const json*, std::string> Args::lookup(std::string_view key) const {
  if (std::holds_alternative<std::vector<std::uint8_t>>(payload_)) {
    std::string reason = "command ";
    reason += command_;
    reason += " expected a value for key ";
    reason += key;
    reason += " but the IPC call used a bytes payload";
    return std::unexpected(invalid_args(key, command_, reason));
  }
  const json& obj = std::get<json>(payload_);
  // A payload that is not an object has no keys, so any key counts as missing rather than as a
  // type error.
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end()) return nullptr;
  return &*it;
}

std::expected<const json*, std::string> Args::present(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return v;
  // Tests the pointer, not the JSON value: a key holding JSON null is present and passes, leaving
  // the type check to refuse it.
  if (*v == nullptr) {
    std::string reason = "command ";
    reason += command_;
    reason += " missing required key ";
    reason += key;
    return std::unexpected(invalid_args(key, command_, reason));
  }
  return v;
}

// Finds where the value sits by comparing addresses, so `found` must be a reference into the
// payload; a copy would match nothing and lose its digits. Only the argument itself and the direct
// elements of an array are searched.
std::optional<std::string_view> Args::big_digits(std::string_view key, const json& found) const {
  if (!found.is_number_float() || payload_.big_integers.empty()) return std::nullopt;
  auto v = lookup(key);
  if (!v || *v == nullptr) return std::nullopt;
  const json& at = **v;
  if (&at == &found) {
    const std::string_view path[] = {key};
    return payload_.big_integers.digits_at(path);
  }
  if (!at.is_array()) return std::nullopt;
  for (std::size_t i = 0; i < at.size(); ++i) {
    if (&at[i] != &found) continue;
    // The side table is addressed by text, so element 2 of key "ids" is looked up under the path
    // "ids", "2".
    const std::string index = std::to_string(i);
    const std::string_view path[] = {key, index};
    return payload_.big_integers.digits_at(path);
  }
  return std::nullopt;
}

std::string Args::describe_found(std::string_view key, const json& found) const {
  if (auto digits = big_digits(key, found)) return "integer `" + std::string(*digits) + "`";
  return describe_json(found);
}

std::string Args::type_error(std::string_view key, const json& found, std::string_view expected) const {
  std::string reason = "invalid type: " + describe_found(key, found) + ", expected ";
  reason += expected;
  return invalid_args(key, command_, reason);
}

std::string Args::value_error(std::string_view key, const json& found, std::string_view expected) const {
  std::string reason = "invalid value: " + describe_found(key, found) + ", expected ";
  reason += expected;
  return invalid_args(key, command_, reason);
}

namespace {

// The checks of one argument type, shared by the required and optional getters.
std::expected<std::string, std::string> as_text(const json& v, auto&& type_error) {
  if (!v.is_string()) return std::unexpected(type_error(v, "a string"));
  return v.get<std::string>();
}

std::expected<bool, std::string> as_bool(const json& v, auto&& type_error) {
  if (!v.is_boolean()) return std::unexpected(type_error(v, "a boolean"));
  return v.get<bool>();
}

// Integers are accepted too and converted; beyond 2^53 the double may be a rounded neighbour.
std::expected<double, std::string> as_number(const json& v, auto&& type_error) {
  if (!v.is_number()) return std::unexpected(type_error(v, "f64"));
  return v.get<double>();
}

// A non-negative integer no larger than `max`; `name` is the width's name (u64, u32). An integer
// written beyond 64 bits (`big`, held as a float) is out of every width's range.
std::expected<std::uint64_t, std::string> as_unsigned(const json& v, bool big, std::uint64_t max,
                                                      std::string_view name, auto&& type_error,
                                                      auto&& value_error) {
  // Must come before the type tests: the value is held as a float and would otherwise end as an
  // invalid type. For u64, 18446744073709551616 is reported as an invalid value with its digits
  // intact.
  if (big) return std::unexpected(value_error(v, name));
  // The library's is_number_integer is also true for unsigned values, so these are taken first;
  // read as int64, one above 2^63 - 1 would turn negative.
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > max) return std::unexpected(value_error(v, name));
    return n;
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    // The sign is tested before the cast, since -1 would become 2^64 - 1 and pass the u64 limit.
    if (n < 0 || static_cast<std::uint64_t>(n) > max) return std::unexpected(value_error(v, name));
    return static_cast<std::uint64_t>(n);
  }
  // Floats land here even when whole, as do strings, booleans and null.
  return std::unexpected(type_error(v, name));
}

}  // namespace

// Defines the local reporters te and ve, bound to this call's key, for the shared checks. The void
// cast silences the unused warning in getters that need only te.
#define TAMRIX_ARG_ERRORS(key)                                                                     \
  auto te = [&](const json& found, std::string_view exp) { return type_error(key, found, exp); };  \
  auto ve = [&](const json& found, std::string_view exp) { return value_error(key, found, exp); }; \
  (void)ve

std::expected<std::string, std::string> Args::text(std::string_view key) const {
  auto v = present(key);
  if (!v) return std::unexpected(v.error());
  TAMRIX_ARG_ERRORS(key);
  return as_text(**v, te);
}

std::expected<bool, std::string> Args::boolean(std::string_view key) const {
  auto v = present(key);
  if (!v) return std::unexpected(v.error());
  TAMRIX_ARG_ERRORS(key);
  return as_bool(**v, te);
}

std::expected<std::optional<bool>, std::string> Args::optional_boolean(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return std::unexpected(v.error());
  // The pointer test must precede the dereference. A missing key and an explicit null both succeed
  // with an empty optional; a wrong type is still an error.
  if (*v == nullptr || (*v)->is_null()) return std::nullopt;
  TAMRIX_ARG_ERRORS(key);
  auto b = as_bool(**v, te);
  if (!b) return std::unexpected(b.error());
  return std::optional(*b);
}

std::expected<double, std::string> Args::number(std::string_view key) const {
  auto v = present(key);
  if (!v) return std::unexpected(v.error());
  TAMRIX_ARG_ERRORS(key);
  return as_number(**v, te);
}

std::expected<std::optional<double>, std::string> Args::optional_number(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return std::unexpected(v.error());
  if (*v == nullptr || (*v)->is_null()) return std::nullopt;
  TAMRIX_ARG_ERRORS(key);
  auto n = as_number(**v, te);
  if (!n) return std::unexpected(n.error());
  return std::optional(*n);
}

std::expected<std::uint64_t, std::string> Args::u64(std::string_view key) const {
  auto v = present(key);
  if (!v) return std::unexpected(v.error());
  TAMRIX_ARG_ERRORS(key);
  const bool big = big_digits(key, **v).has_value();
  return as_unsigned(**v, big, std::numeric_limits<std::uint64_t>::max(), "u64", te, ve);
}

std::expected<std::optional<std::uint32_t>, std::string> Args::optional_u32(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return std::unexpected(v.error());
  if (*v == nullptr || (*v)->is_null()) return std::nullopt;
  TAMRIX_ARG_ERRORS(key);
  const bool big = big_digits(key, **v).has_value();
  // 4294967295 is the largest value accepted; 4294967296 is refused as an invalid value, so the
  // narrowing cast below loses nothing.
  auto n = as_unsigned(**v, big, std::numeric_limits<std::uint32_t>::max(), "u32", te, ve);
  if (!n) return std::unexpected(n.error());
  return std::optional(static_cast<std::uint32_t>(*n));
}

// The first element that is not a string rejects the whole list, and the message names that
// element without its index. An empty array gives an empty list.
std::expected<std::vector<std::string>, std::string> Args::text_list(std::string_view key) const {
  auto v = present(key);
  if (!v) return std::unexpected(v.error());
  TAMRIX_ARG_ERRORS(key);
  const json& list = **v;
  if (!list.is_array()) return std::unexpected(te(list, "a sequence"));
  std::vector<std::string> out;
  out.reserve(list.size());
  // Iterates by reference so that an element's address still matches the payload when an error
  // looks up its digits.
  for (const auto& e : list) {
    auto s = as_text(e, te);
    if (!s) return std::unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

// Returns a copy, so the result does not depend on the payload's lifetime. Only a missing key or a
// bytes payload fails.
std::expected<json, std::string> Args::value(std::string_view key) const {
  auto v = present(key);
  if (!v) return std::unexpected(v.error());
  return **v;
}

#undef TAMRIX_ARG_ERRORS

}  // namespace tamrix::commands
