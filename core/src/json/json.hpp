#pragma once
// JSON conventions shared by every stored record: error texts, compact writing (numbers printed by
// us, shortest round trip at the field's width) and parsing text into a JSON value.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tamrix::json {

// A JSON value; objects keep their keys sorted in byte order and hold each key once.
using Value = nlohmann::json;

// The deepest nesting of arrays and objects a text reader accepts; deeper input is refused
// instead of exhausting the stack.
inline constexpr std::size_t max_depth = 512;

// ---- Error texts: every reader failure is built from these templates. ----
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string at_position(std::string_view message, std::size_t line, std::size_t column);

// How a found value is named in "invalid type" / "invalid value" texts.
std::string describe_bool(bool b);                // boolean `true`
std::string describe_unsigned(std::uint64_t u);   // integer `5`
std::string describe_signed(std::int64_t i);      // integer `-5`
std::string describe_float(double f);             // floating point `1.5`
std::string describe_string(std::string_view s);  // string "abc"
std::string describe(const Value& v);             // any of the above, or null, sequence, map

// ---- Compact text writing. ----
// Shortest text that reads back as the same value of the given width; a whole number keeps ".0";
// a value that is not finite is written as null.
void write_f64(std::string& out, double v);
void write_f32(std::string& out, float v);
std::string format_f64(double v);
std::string format_f32(float v);
void write_u64(std::string& out, std::uint64_t v);
void write_i64(std::string& out, std::int64_t v);
void write_bool(std::string& out, bool v);
// A JSON string: quotation mark, backslash and control characters escaped, well-formed UTF-8 as
// is, each maximal ill-formed subpart replaced by one U+FFFD (text/utf8.hpp).
void write_string(std::string& out, std::string_view s);
// Lists: brackets around comma-separated elements.
void write_f64_list(std::string& out, std::span<const double> list);
void write_u8_list(std::string& out, std::span<const std::uint8_t> list);
void write_string_list(std::string& out, std::span<const std::string> list);
// Any JSON value, compact; object keys in the value's (byte) order; number kinds kept; a binary
// value as the list of its bytes. The one writer of JSON text: record files, command replies and
// events all come out of it. Never throws.
void write_value(std::string& out, const Value& v);
std::string dump(const Value& v);

// Writes an object member by member: "{", then key:value pairs separated by ",", then "}".
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  // Writes the separator (when the object already has a member), the key and the colon; the
  // caller then writes the value into out().
  std::string& key(std::string_view k) {
    if (!first_) out_ += ',';
    first_ = false;
    write_string(out_, k);
    out_ += ':';
    return out_;
  }
  std::string& out() { return out_; }
  void close() { out_ += '}'; }

 private:
  std::string& out_;
  bool first_ = true;
};

// ---- JSON values. ----
// A float field as a JSON value: the 64-bit float of exactly the same value, or null when not finite.
Value f32_value(float v);
Value f64_value(double v);
Value optional_f64_value(const std::optional<double>& v);

// True when arrays and objects nest deeper than `limit` levels inside `v` (checked without recursion).
bool deeper_than(const Value& v, std::size_t limit);

// Parses one JSON text into a value (a key given twice keeps the later value); only whitespace may
// follow it. Failures carry "at line L column C".
std::expected<Value, std::string> parse(std::string_view text);

// The integers of a JSON text that lie beyond the 64-bit range. A value holds each of them as the
// float nearest to it; this list keeps where each one stood and its digits as written, so that a
// reader of integers can name it as the integer it was, out of range, rather than as a float.
class BigIntegers {
 public:
  struct Entry {
    std::vector<std::string> path;  // object keys and array indices (decimal) from the root
    std::string digits;             // as written, with its minus sign
  };

  bool empty() const { return entries_.empty(); }
  const std::vector<Entry>& entries() const { return entries_; }
  // The digits of the value at `path` (object keys and array indices from the root), when that
  // value is such an integer.
  std::optional<std::string_view> digits_at(std::span<const std::string_view> path) const;
  // The entries inside the member `key` of the root object, their paths starting below it.
  BigIntegers member(std::string_view key) const;

  void add(std::vector<std::string> path, std::string digits);
  // Forgets the entries at `path` and below it: a repeated key's earlier value is gone.
  void drop_under(std::span<const std::string> path);
  void clear() { entries_.clear(); }

 private:
  std::vector<Entry> entries_;
};

// As parse, and lists in `big_integers` the integers of the text beyond 64 bits (the list is
// emptied first, and left empty when the text does not read).
std::expected<Value, std::string> parse(std::string_view text, BigIntegers& big_integers);

}  // namespace tamrix::json
