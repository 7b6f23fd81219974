#pragma once
// Decoding the named arguments of one command call. Every getter gives the value,
// or the whole rejection text "invalid args `K` for command `N`: reason", which the
// caller hands back as the failure reply before the command's body runs.
#include <cstdint>
#include <expected>
#include <optional>
#include <type_traits>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/shell.hpp"

namespace tamrix::commands {

// How a JSON value is named in the "invalid type" and "invalid value" reasons:
// boolean `true`, integer `-1`, floating point `1.5`, string "5", null, sequence, map.
std::string describe_json(const nlohmann::json& value);

// The rejection text for argument `key` of command `command`.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// Runs a record reader over an argument's value, handing it the integers beyond 64 bits inside
// the value when it takes them.
template <typename Reader>
auto read_record_with(Reader& reader, const nlohmann::json& value, const json::BigIntegers& big) {
  if constexpr (std::is_invocable_v<Reader&, const nlohmann::json&, const json::BigIntegers&>)
    return reader(value, big);
  else
    return reader(value);
}
template <typename Reader>
using RecordRead = decltype(read_record_with(std::declval<Reader&>(), std::declval<const nlohmann::json&>(),
                                             std::declval<const json::BigIntegers&>()));

class Args {
 public:
  Args(std::string_view command, const platform::Payload& payload);

  std::string_view command() const { return command_; }

  // A JSON string.
  std::expected<std::string, std::string> text(std::string_view key) const;
  // true or false only.
  std::expected<bool, std::string> boolean(std::string_view key) const;
  std::expected<std::optional<bool>, std::string> optional_boolean(std::string_view key) const;
  // Any JSON number, as a 64-bit float.
  std::expected<double, std::string> number(std::string_view key) const;
  std::expected<std::optional<double>, std::string> optional_number(std::string_view key) const;
  // A JSON integer of at least 0 that fits the width.
  std::expected<std::uint64_t, std::string> u64(std::string_view key) const;
  std::expected<std::optional<std::uint32_t>, std::string> optional_u32(std::string_view key) const;
  // A JSON array of strings.
  std::expected<std::vector<std::string>, std::string> text_list(std::string_view key) const;
  // Any JSON value, unchanged (null included).
  std::expected<nlohmann::json, std::string> value(std::string_view key) const;

  // A JSON value read by a record reader (which gives the record or its message). The reader is
  // handed the value and the payload text's integers beyond 64 bits inside it, so that an integer
  // field given one is refused as out of range.
  template <typename Reader>
  auto record(std::string_view key, Reader&& reader) const
      -> std::expected<typename RecordRead<Reader>::value_type, std::string> {
    auto v = present(key);
    if (!v) return std::unexpected(v.error());
    auto r = read_record_with(reader, **v, payload_.big_integers.member(key));
    if (!r) return std::unexpected(invalid_args(key, command_, r.error()));
    return std::move(*r);
  }

  template <typename Reader>
  auto optional_record(std::string_view key, Reader&& reader) const
      -> std::expected<std::optional<typename RecordRead<Reader>::value_type>, std::string> {
    auto v = lookup(key);
    if (!v) return std::unexpected(v.error());
    if (*v == nullptr || (*v)->is_null()) return std::nullopt;
    auto r = read_record_with(reader, **v, payload_.big_integers.member(key));
    if (!r) return std::unexpected(invalid_args(key, command_, r.error()));
    return std::optional(std::move(*r));
  }

 private:
  // The value under `key`: nullptr when missing; the bytes-payload rejection otherwise.
  std::expected<const nlohmann::json*, std::string> lookup(std::string_view key) const;
  // As lookup, but a missing key is the missing-key rejection.
  std::expected<const nlohmann::json*, std::string> present(std::string_view key) const;
  // The digits of `found` (the value of `key`, or an element of that value when it is an array)
  // when the payload's text wrote it as an integer beyond 64 bits, which the value holds as a float.
  std::optional<std::string_view> big_digits(std::string_view key, const nlohmann::json& found) const;
  // Names `found` as describe_json does, such an integer by its digits.
  std::string describe_found(std::string_view key, const nlohmann::json& found) const;
  std::string type_error(std::string_view key, const nlohmann::json& found, std::string_view expected) const;
  std::string value_error(std::string_view key, const nlohmann::json& found, std::string_view expected) const;

  std::string command_;
  const platform::Payload& payload_;
};

}  // namespace tamrix::commands
