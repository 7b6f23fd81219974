/*
 * Converts between JSON text and Value, and words the messages for input that does not fit.
 * Reading goes through TextIn, which moves a cursor `pos_` through the text and keeps `last_` on
 * the byte consumed last, so that a failure can be thrown with its line and column. any() recurses
 * through the array and object calls to build a Value, and both parse() functions hand it to
 * read_text(). Integers beyond 64 bits become floats; on request their digits and paths are kept
 * in BigIntegers, which find_big_integers() matches to nodes again. Writing appends to a string
 * owned by the caller, with write_value() recursing over the tree.
 */
#include "json/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "json/json_read.hpp"
#include "text/utf8.hpp"

namespace tamrix::json {

// ---------------------------------------------------------------- error texts

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

// The wording follows the number of names: two are joined by "or", while three or more are listed,
// as in "expected one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  std::string out = "unknown variant `" + std::string(name) + "`, expected ";
  // Starts afresh, because `out` already ends in "expected".
  if (names.empty()) return "unknown variant `" + std::string(name) + "`, there are no variants";
  if (names.size() == 1) return out + "`" + std::string(names[0]) + "`";
  if (names.size() == 2) return out + "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  out += "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += "`";
    out += names[i];
    out += "`";
  }
  return out;
}

// `found` goes in as it stands, so it must already carry its own wording and quotes, as the
// describe functions produce them.
std::string invalid_type(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string at_position(std::string_view message, std::size_t line, std::size_t column) {
  return std::string(message) + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string describe_bool(bool b) { return b ? "boolean `true`" : "boolean `false`"; }
std::string describe_unsigned(std::uint64_t u) { return "integer `" + std::to_string(u) + "`"; }
std::string describe_signed(std::int64_t i) { return "integer `" + std::to_string(i) + "`"; }

// The non-finite values are named here because format_f64() would turn them into "null".
std::string describe_float(double f) {
  if (std::isnan(f)) return "floating point `NaN`";
  if (std::isinf(f)) return f > 0 ? "floating point `inf`" : "floating point `-inf`";
  return "floating point `" + format_f64(f) + "`";
}

// Written as a JSON string, so quotes and control characters are escaped and a newline in the text
// shows as \n in the message.
std::string describe_string(std::string_view s) {
  std::string out = "string ";
  write_string(out, s);
  return out;
}

std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return describe_bool(v.get<bool>());
    case Value::value_t::number_unsigned:
      return describe_unsigned(v.get<std::uint64_t>());
    case Value::value_t::number_integer:
      return describe_signed(v.get<std::int64_t>());
    case Value::value_t::number_float:
      return describe_float(v.get<double>());
    case Value::value_t::string:
      return describe_string(v.get_ref<const std::string&>());
    case Value::value_t::array:
      return "sequence";
    case Value::value_t::object:
      return "map";
    case Value::value_t::binary:
      return "byte array";
    default:
      return "null";
  }
}

std::string describe(const Scalar& s) {
  // Tested before the kind, because number() marks such an integer as floating too. The message
  // then shows the digits as they were written, not the rounded float.
  if (s.big_integer) return "integer `" + s.s + "`";
  switch (s.kind) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return describe_bool(s.b);
    case Kind::unsigned_int:
      return describe_unsigned(s.u);
    case Kind::signed_int:
      return describe_signed(s.i);
    case Kind::floating:
      return describe_float(s.f);
    case Kind::string:
      return describe_string(s.s);
    case Kind::array:
      return "sequence";
    case Kind::object:
      return "map";
    default:
      return "byte array";
  }
}

// ---------------------------------------------------------------- number writing

namespace {

// Lays out the shortest round-trip digits: plain decimals for ordinary magnitudes (a whole number
// keeps ".0"), exponent form ("1e30", "1.5e-7") for very large or small ones. `plain_limit` is the
// number of integer digits still written plainly (16 for 64-bit, 13 for 32-bit values).
template <class F>
void write_float(std::string& out, F v, int plain_limit) {
  // JSON has no notation for NaN or the infinities.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back as the same F, so the
  // float nearest 0.1 yields just "1e-01".
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  // sci is "-d.ddde+XX" or "de-XX"
  std::size_t i = 0;
  // The sign is taken from the text, not by comparing with zero, so negative zero comes out as
  // "-0.0".
  if (sci[i] == '-') {
    out += '-';
    ++i;
  }
  std::string digits;
  for (; i < sci.size() && sci[i] != 'e'; ++i) {
    if (sci[i] != '.') digits += sci[i];
  }
  int exp10 = 0;
  // from_chars does not accept a leading plus, so it is stepped over; a minus is left for it to
  // read.
  std::from_chars(sci.data() + i + 1 + (sci[i + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;   // 10^(kk-1) <= |v| < 10^kk
  // For 1234.5 the digits are "12345" and exp10 is 3, so kk is 4 and k is -1: four digits stand
  // before the point and one after it.
  const int k = kk - length;  // exponent of the last digit
  // A whole number: zeros fill up to the units. With a limit of 16, 1e15 has kk 16 and is written
  // "1000000000000000.0", while 1e16 has kk 17 and falls through to "1e16".
  if (k >= 0 && kk <= plain_limit) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= plain_limit) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out += '.';
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // One digit before the point and the rest after it: 1.5e-7 has digits "15" and kk -6. Writing
    // the exponent from the number drops the padding zero of "e-07".
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

}  // namespace

void write_f64(std::string& out, double v) { write_float(out, v, 16); }
// Takes the float itself, since widening it first would bring out the digits of the double:
// 0.10000000149011612 instead of 0.1.
void write_f32(std::string& out, float v) { write_float(out, v, 13); }

std::string format_f64(double v) {
  std::string s;
  write_f64(s, v);
  return s;
}

std::string format_f32(float v) {
  std::string s;
  write_f32(s, v);
  return s;
}

void write_u64(std::string& out, std::uint64_t v) {
  // The largest 64-bit value has 20 digits, so the conversion cannot run out of room and its error
  // code needs no check.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void write_i64(std::string& out, std::int64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void write_bool(std::string& out, bool v) { out += v ? "true" : "false"; }

// Copies unchanged bytes in whole runs. What lies before `plain` has already been dealt with; the
// pending run is flushed before each replacement and once more at the end.
void write_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain = 0;  // start of the run of bytes copied as they are
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // Well-formed UTF-8 is copied; each maximal ill-formed subpart becomes one U+FFFD, so
      // that every text we write is valid JSON that our own reader accepts again.
      const text::Utf8Unit u = text::decode_utf8(s, i);
      if (!u.well_formed) {
        // The good bytes so far go out first, then the replacement. The next run starts behind the
        // bad bytes, where `i` arrives as well.
        out.append(s, plain, i - plain);
        out += text::replacement_character;
        plain = i + u.size;
      }
      i += u.size;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(s, plain, i - plain);
    // The escape stands in for this byte, so the next run begins after it.
    plain = ++i;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
  }
  out.append(s, plain, s.size() - plain);
  out += '"';
}

// An element that is not finite is written as null, so the list keeps its length.
void write_f64_list(std::string& out, std::span<const double> list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    write_f64(out, list[i]);
  }
  out += ']';
}

void write_u8_list(std::string& out, std::span<const std::uint8_t> list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    write_u64(out, list[i]);
  }
  out += ']';
}

void write_string_list(std::string& out, std::span<const std::string> list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    write_string(out, list[i]);
  }
  out += ']';
}

// Writes compact text, without spaces or line breaks. Each level of nesting takes one recursive
// call; deeper_than() can check the depth of a value without recursing.
void write_value(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::value_t::boolean:
      write_bool(out, v.get<bool>());
      break;
    case Value::value_t::number_unsigned:
      write_u64(out, v.get<std::uint64_t>());
      break;
    case Value::value_t::number_integer:
      write_i64(out, v.get<std::int64_t>());
      break;
    case Value::value_t::number_float:
      write_f64(out, v.get<double>());
      break;
    case Value::value_t::string:
      write_string(out, v.get_ref<const std::string&>());
      break;
    case Value::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        write_value(out, e);
      }
      out += ']';
      break;
    }
    case Value::value_t::object: {
      ObjectWriter w(out);
      // key() hands back the string that the member's value is then appended to.
      for (auto it = v.begin(); it != v.end(); ++it) write_value(w.key(it.key()), it.value());
      w.close();
      break;
    }
    case Value::value_t::binary:
      // JSON has no byte type, so binary data becomes an array of numbers and reads back as an
      // array.
      write_u8_list(out, v.get_binary());
      break;
    default:
      out += "null";
      break;
  }
}

std::string dump(const Value& v) {
  std::string out;
  write_value(out, v);
  return out;
}

// The widened value is exact, but dump() later writes it with the digits of a double. NaN and the
// infinities become null, as they do in the writers.
Value f32_value(float v) { return std::isfinite(v) ? Value(static_cast<double>(v)) : Value(nullptr); }
Value f64_value(double v) { return std::isfinite(v) ? Value(v) : Value(nullptr); }
Value optional_f64_value(const std::optional<double>& v) { return v ? f64_value(*v) : Value(nullptr); }

// Uses its own stack instead of recursion, so a very deep value cannot exhaust the call stack.
// Only containers count as levels, empty ones too: with a limit of 1, [1] passes, while in [[1]]
// the inner array is met at depth 1 and 2 > 1 returns true. A scalar passes even at limit 0.
bool deeper_than(const Value& v, std::size_t limit) {
  std::vector<std::pair<const Value*, std::size_t>> pending{{&v, 0}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (!node->is_structured()) continue;
    if (depth + 1 > limit) return true;
    for (const auto& child : *node) pending.emplace_back(&child, depth + 1);
  }
  return false;
}

std::expected<Value, std::string> parse(std::string_view text) {
  return read_text(text, [](TextIn& in) { return in.any(); });
}

// The list is cleared at the start and again on failure, because any() may have added entries
// before it met the error.
std::expected<Value, std::string> parse(std::string_view text, BigIntegers& big_integers) {
  big_integers.clear();
  auto v = read_text(text, [&big_integers](TextIn& in) {
    in.note_big_integers(&big_integers);
    return in.any();
  });
  if (!v) big_integers.clear();
  return v;
}

// The whole path must match, not just its beginning; an array index is a step in decimal text,
// such as "0". The returned view points into this object's entry and lasts no longer than it does.
std::optional<std::string_view> BigIntegers::digits_at(std::span<const std::string_view> path) const {
  for (const Entry& e : entries_) {
    if (std::equal(e.path.begin(), e.path.end(), path.begin(), path.end())) return e.digits;
  }
  return std::nullopt;
}

// Copies the entries below `key` with that first step removed, so their paths start at the member:
// a, b, 0 becomes b, 0 for key a. An entry for the member itself ends up with an empty path.
BigIntegers BigIntegers::member(std::string_view key) const {
  BigIntegers out;
  for (const Entry& e : entries_) {
    if (e.path.empty() || e.path[0] != key) continue;
    out.entries_.push_back(Entry{std::vector<std::string>(e.path.begin() + 1, e.path.end()), e.digits});
  }
  return out;
}

void BigIntegers::add(std::vector<std::string> path, std::string digits) {
  entries_.push_back(Entry{std::move(path), std::move(digits)});
}

// Removes the entries at `path` and below it; an empty path removes them all. The size test has to
// come first, since the comparison reads path.size() steps of the entry.
void BigIntegers::drop_under(std::span<const std::string> path) {
  std::erase_if(entries_, [path](const Entry& e) {
    return e.path.size() >= path.size() && std::equal(path.begin(), path.end(), e.path.begin());
  });
}

// Follows each recorded path down from `root` and skips those that no longer lead to a float. The
// nodes found point into `root`, so they hold only as long as it is left unchanged.
BigIntegerNodes find_big_integers(const Value& root, const BigIntegers& big) {
  BigIntegerNodes out;
  for (const BigIntegers::Entry& e : big.entries()) {
    const Value* at = &root;
    for (const std::string& step : e.path) {
      if (at->is_object()) {
        auto it = at->find(step);
        at = it == at->end() ? nullptr : &*it;
      } else if (at->is_array()) {
        std::size_t index = 0;
        auto res = std::from_chars(step.data(), step.data() + step.size(), index);
        // The step must be a number to its last character: "1x" stops after the 1 and is refused.
        const bool whole = res.ec == std::errc{} && res.ptr == step.data() + step.size();
        at = whole && index < at->size() ? &(*at)[index] : nullptr;
      } else {
        at = nullptr;
      }
      if (at == nullptr) break;
    }
    if (at == nullptr || !at->is_number_float()) continue;
    // Only the float the integer was read as: a value changed since holds something else.
    double nearest = 0.0;
    // Converts the digits the same way number() did, so exact equality is the right test:
    // 18446744073709551616 gives the same double both times.
    const auto res = std::from_chars(e.digits.data(), e.digits.data() + e.digits.size(), nearest);
    if (res.ec == std::errc{} && at->get<double>() == nearest) out.push_back(BigIntegerNode{at, e.digits});
  }
  return out;
}

// ---------------------------------------------------------------- record machinery

std::size_t field_index(const RecordInfo& info, std::string_view key) {
  // Returns the number of keys when none matches, so the result has to be checked before it is
  // used as an index.
  for (std::size_t i = 0; i < info.keys.size(); ++i) {
    if (info.keys[i] == key) return i;
  }
  return info.keys.size();
}

// ---------------------------------------------------------------- text reader

namespace {
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

// Always throws; the callers count on it and carry on as though the failed condition cannot hold.
void TextIn::fail_at(std::size_t index, std::string_view message) const {
  // Line and column (1-based, counted in bytes) of the byte at `index`; column 0 before any byte.
  std::size_t line = 1;
  std::size_t column = 0;
  if (index != static_cast<std::size_t>(-1)) {
    const std::size_t end = std::min(index, text_.size());
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < end; ++i) {
      if (text_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    column = index - line_start + 1;
  }
  throw ReadError{at_position(message, line, column)};
}

// Points at the last byte consumed, for errors noticed after reading something; fail_here() points
// at the next byte, which is still unread.
void TextIn::fail(std::string_view message) const { fail_at(last_, message); }
void TextIn::fail_here(std::string_view message) const { fail_at(pos_, message); }
void TextIn::fail_at_key(std::string_view message) const { fail_at(key_at_, message); }
// Reports the last byte of the text, as there is none at the cursor: "[1," fails at column 3.
void TextIn::fail_eof(std::string_view message) const {
  fail_at(text_.empty() ? static_cast<std::size_t>(-1) : text_.size() - 1, message);
}

void TextIn::skip_ws() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
}

// Judges by the first byte alone and consumes nothing but whitespace. Afterwards `pos_` is on the
// first byte of the value, which scalar(), number() and the begin calls rely on.
Kind TextIn::peek() {
  skip_ws();
  if (pos_ >= text_.size()) fail_eof("EOF while parsing a value");
  switch (text_[pos_]) {
    case '{':
      return Kind::object;
    case '[':
      return Kind::array;
    case '"':
      return Kind::string;
    case 't':
    case 'f':
      return Kind::boolean;
    case 'n':
      return Kind::null;
    case '-':
      return Kind::floating;  // the exact number kind is known once it is read
    default:
      if (is_digit(text_[pos_])) return Kind::floating;
      fail_here("expected value");
  }
}

// Does not look at what follows the word: for "nullx" it consumes "null" and leaves the x for the
// next call to refuse.
void TextIn::literal(std::string_view word) {
  for (char c : word) {
    if (pos_ >= text_.size()) fail_eof("EOF while parsing a value");
    if (text_[pos_] != c) fail_here("expected ident");
    last_ = pos_++;
  }
}

// When the value is something else, just whitespace has been consumed and the value can still be
// read.
bool TextIn::take_null() {
  if (peek() != Kind::null) return false;
  literal("null");
  return true;
}

Scalar TextIn::scalar() {
  Scalar s;
  s.kind = peek();
  switch (s.kind) {
    case Kind::null:
      literal("null");
      break;
    case Kind::boolean:
      s.b = text_[pos_] == 't';
      literal(s.b ? "true" : "false");
      break;
    case Kind::floating:
      // peek() reports any number as floating; number() sets the exact kind.
      return number();
    case Kind::string:
      string_into(s.s);
      break;
    default:
      // Lets a fail() that follows point at the opening bracket.
      last_ = pos_;
      break;  // a container: named, not consumed
  }
  return s;
}

// Expects `pos_` on a minus or a digit. The grammar is checked by hand first, because from_chars
// would also take forms that JSON forbids, such as "01" or "1.".
Scalar TextIn::number() {
  const std::size_t start = pos_;
  bool negative = false;
  if (text_[pos_] == '-') {
    negative = true;
    last_ = pos_++;
  }
  if (pos_ >= text_.size()) fail_eof("EOF while parsing a value");
  if (!is_digit(text_[pos_])) fail_here("invalid number");
  const std::size_t int_start = pos_;
  if (text_[pos_] == '0') {
    last_ = pos_++;
    if (pos_ < text_.size() && is_digit(text_[pos_])) fail_here("invalid number");
  } else {
    while (pos_ < text_.size() && is_digit(text_[pos_])) last_ = pos_++;
  }
  const std::size_t int_end = pos_;
  bool is_float = false;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    is_float = true;
    last_ = pos_++;
    if (pos_ >= text_.size()) fail_eof("EOF while parsing a value");
    if (!is_digit(text_[pos_])) fail_here("invalid number");
    while (pos_ < text_.size() && is_digit(text_[pos_])) last_ = pos_++;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_float = true;
    last_ = pos_++;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) last_ = pos_++;
    if (pos_ >= text_.size()) fail_eof("EOF while parsing a value");
    if (!is_digit(text_[pos_])) fail_here("invalid number");
    while (pos_ < text_.size() && is_digit(text_[pos_])) last_ = pos_++;
  }
  Scalar s;
  if (!is_float) {
    std::uint64_t magnitude = 0;
    // Reads the digits without the sign, so one conversion serves both ranges. A magnitude beyond
    // 64 bits fails here and goes on to the float path.
    auto res = std::from_chars(text_.data() + int_start, text_.data() + int_end, magnitude);
    if (res.ec == std::errc{}) {
      // "-0" is the integer 0.
      if (!negative || magnitude == 0) {
        s.kind = Kind::unsigned_int;
        s.u = magnitude;
        return s;
      }
      // The lowest signed value, -9223372036854775808, has a magnitude that no positive int64 can
      // hold, so it is set directly instead of being negated.
      constexpr std::uint64_t min_magnitude = std::uint64_t{1} << 63;
      if (magnitude <= min_magnitude) {
        s.kind = Kind::signed_int;
        s.i = magnitude == min_magnitude ? std::numeric_limits<std::int64_t>::min()
                                         : -static_cast<std::int64_t>(magnitude);
        return s;
      }
    }
    // Integers beyond 64 bits are read as floats.
    s.big_integer = true;
    // Keeps the text as written, with its minus sign, for messages and for BigIntegers.
    s.s.assign(text_, start, pos_ - start);
  }
  s.kind = Kind::floating;
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  auto res = std::from_chars(first, last, s.f);
  if (res.ec == std::errc::result_out_of_range) {
    // Either too large (refused) or too small (zero). The decimal exponent of the first
    // significant digit tells them apart.
    long long exp10 = 0;
    std::size_t e = start;
    while (e < pos_ && text_[e] != 'e' && text_[e] != 'E') ++e;
    if (e < pos_) {
      std::size_t d = e + 1;
      bool neg_exp = false;
      if (text_[d] == '+' || text_[d] == '-') neg_exp = text_[d++] == '-';
      // Stops once the exponent has reached 100000000, so a very long run of exponent digits
      // cannot overflow it; by then the sign of the sum below is what matters.
      for (; d < pos_ && exp10 < 100000000; ++d) exp10 = exp10 * 10 + (text_[d] - '0');
      if (neg_exp) exp10 = -exp10;
    }
    long long lead = 0;  // power of ten of the first significant digit
    bool found = false;
    const std::size_t frac_start = int_end < e && text_[int_end] == '.' ? int_end + 1 : int_end;
    for (std::size_t d = int_start; d < int_end; ++d) {
      if (text_[d] != '0') {
        // With 123 the first digit is three places before int_end, which gives 2, as in 1.23e2.
        lead = static_cast<long long>(int_end - d) - 1;
        found = true;
        break;
      }
    }
    if (!found) {
      for (std::size_t d = frac_start; d < e; ++d) {
        if (text_[d] != '0') {
          // With 0.001 the first nonzero digit is two places into the fraction, which gives -3.
          lead = -static_cast<long long>(d - frac_start) - 1;
          found = true;
          break;
        }
      }
    }
    // 1e400 has lead 0 and exponent 400, so it is refused; 0.001e-400 adds up to -403 and becomes
    // zero.
    if (found && lead + exp10 > 0) fail("number out of range");
    // from_chars leaves its target alone when the result is out of range, so the zero is set here,
    // with the sign kept.
    s.f = negative ? -0.0 : 0.0;
  } else if (res.ec != std::errc{}) {
    fail("invalid number");
  }
  return s;
}

// Takes exactly four digits in either case and leaves the cursor behind them: "00e9" gives 0xE9.
std::uint32_t TextIn::hex4() {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos_ >= text_.size()) fail_eof("EOF while parsing a string");
    const char c = text_[pos_];
    std::uint32_t d;
    if (c >= '0' && c <= '9')
      d = static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = static_cast<std::uint32_t>(c - 'A' + 10);
    else
      fail_here("invalid escape");
    v = v * 16 + d;
    last_ = pos_++;
  }
  return v;
}

void TextIn::string_into(std::string& out) {
  out.clear();
  append_string(out);
}

// Expects `pos_` on the opening quote and stops behind the closing one. Adds to what `out` holds,
// and on failure the part decoded so far remains there.
void TextIn::append_string(std::string& out) {
  last_ = pos_++;  // opening quote
  while (true) {
    const std::size_t run = pos_;
    // Runs over plain ASCII and stops at a byte that needs a decision, so that ordinary text is
    // appended in one piece.
    while (pos_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++pos_;
    }
    out.append(text_, run, pos_ - run);
    if (pos_ > run) last_ = pos_ - 1;
    if (pos_ >= text_.size()) fail_eof("EOF while parsing a string");
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      last_ = pos_++;
      return;
    }
    if (c < 0x20) fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    if (c >= 0x80) {
      // Ill-formed UTF-8 is refused here, whereas write_string() replaces it.
      const text::Utf8Unit u = text::decode_utf8(text_, pos_);
      if (!u.well_formed) fail_here("invalid unicode code point");
      out.append(text_, pos_, u.size);
      pos_ += u.size;
      last_ = pos_ - 1;
      continue;
    }
    // escape
    last_ = pos_++;
    if (pos_ >= text_.size()) fail_eof("EOF while parsing a string");
    const char e = text_[pos_];
    last_ = pos_++;
    switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        std::uint32_t cp = hex4();
        if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone trailing surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // Code points above 0xFFFF are escaped as two surrogates, so the second escape must
          // follow directly.
          if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
            fail("lone leading surrogate in hex escape");
          }
          pos_ += 2;
          const std::uint32_t low = hex4();
          if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        text::append_utf8(out, static_cast<char32_t>(cp));
        break;
      }
      default:
        fail("invalid escape");
    }
  }
}

std::string TextIn::string() {
  std::string s;
  string_into(s);
  return s;
}

// Counts the container before consuming its bracket; the calls that consume a closing bracket
// count it off again. The limit also bounds the recursion of any() and skip().
void TextIn::enter() {
  if (++depth_ > max_depth) fail_here("recursion limit exceeded");
  last_ = pos_++;
}

TextIn::Seq TextIn::begin_array() {
  enter();
  return {};
}

// Call before each element; false means the closing bracket has been consumed. No comma is looked
// for before the first element, so in "[,1]" reading the value is what fails.
bool TextIn::next_element(Seq& seq) {
  skip_ws();
  if (pos_ >= text_.size()) fail_eof("EOF while parsing a list");
  if (text_[pos_] == ']') {
    last_ = pos_++;
    --depth_;
    return false;
  }
  if (!seq.first) {
    if (text_[pos_] != ',') fail_here("expected `,` or `]`");
    last_ = pos_++;
    skip_ws();
    if (pos_ >= text_.size()) fail_eof("EOF while parsing a value");
    // Caught here so that "[1,]" gets its own message instead of "expected value".
    if (text_[pos_] == ']') fail_here("trailing comma");
  }
  seq.first = false;
  return true;
}

TextIn::Seq TextIn::begin_object() {
  enter();
  return {};
}

// Consumes the key and its colon, so the caller must read or skip the value before calling again.
// `key` is overwritten each time.
bool TextIn::next_key(Seq& seq, std::string& key) {
  skip_ws();
  if (pos_ >= text_.size()) fail_eof("EOF while parsing an object");
  if (text_[pos_] == '}') {
    last_ = pos_++;
    --depth_;
    return false;
  }
  if (!seq.first) {
    if (text_[pos_] != ',') fail_here("expected `,` or `}`");
    last_ = pos_++;
    skip_ws();
    if (pos_ >= text_.size()) fail_eof("EOF while parsing a value");
    if (text_[pos_] == '}') fail_here("trailing comma");
  }
  seq.first = false;
  if (text_[pos_] != '"') fail_here("key must be a string");
  string_into(key);
  key_at_ = last_;  // the key's closing quote
  skip_ws();
  if (pos_ >= text_.size()) fail_eof("EOF while parsing an object");
  if (text_[pos_] != ':') fail_here("expected `:`");
  // The colon does not move `last_`, so a fail() before the value is read still points at the
  // key's closing quote.
  ++pos_;
  return true;
}

// Consumes the brace if it comes next. Anything else, a comma included, is left in place for the
// caller to judge.
bool TextIn::end_object() {
  skip_ws();
  if (pos_ >= text_.size()) fail_eof("EOF while parsing an object");
  if (text_[pos_] != '}') return false;
  last_ = pos_++;
  --depth_;
  return true;
}

// Reads the value through the same calls as any() but drops the result, so malformed text inside
// an unwanted member is still reported.
void TextIn::skip() {
  switch (peek()) {
    case Kind::object: {
      auto seq = begin_object();
      std::string key;
      while (next_key(seq, key)) skip();
      break;
    }
    case Kind::array: {
      auto seq = begin_array();
      while (next_element(seq)) skip();
      break;
    }
    default:
      scalar();
      break;
  }
}

// Builds the tree recursively; when a key is repeated, the last value wins. With a list of big
// integers attached, `path_` holds the steps from the root to the value being read, and each push
// is paired with a pop once the child is done.
Value TextIn::any() {
  switch (peek()) {
    case Kind::object: {
      Value obj = Value::object();
      auto seq = begin_object();
      std::string key;
      while (next_key(seq, key)) {
        if (big_ == nullptr) {
          obj[key] = any();
          continue;
        }
        path_.push_back(key);
        // A key given again: its earlier value is replaced, with whatever was listed inside it.
        if (obj.contains(key)) big_->drop_under(path_);
        Value member = any();
        path_.pop_back();
        obj[key] = std::move(member);
      }
      return obj;
    }
    case Kind::array: {
      Value arr = Value::array();
      auto seq = begin_array();
      while (next_element(seq)) {
        if (big_ == nullptr) {
          arr.push_back(any());
          continue;
        }
        // The size before the element is appended is its index: in [5, 18446744073709551616] the
        // second element is recorded under "1".
        path_.push_back(std::to_string(arr.size()));
        Value element = any();
        path_.pop_back();
        arr.push_back(std::move(element));
      }
      return arr;
    }
    default: {
      Scalar s = scalar();
      // `path_` is copied, as the enclosing calls go on using it. The value itself still enters
      // the tree below, as the nearest double.
      if (s.big_integer && big_ != nullptr) big_->add(path_, s.s);
      switch (s.kind) {
        case Kind::boolean:
          return Value(s.b);
        case Kind::unsigned_int:
          return Value(s.u);
        case Kind::signed_int:
          return Value(s.i);
        case Kind::floating:
          return Value(s.f);
        case Kind::string:
          return Value(std::move(s.s));
        default:
          return Value(nullptr);
      }
    }
  }
}

// Only whitespace may follow the value: "1 2" fails at column 3.
void TextIn::finish() {
  skip_ws();
  if (pos_ < text_.size()) fail_here("trailing characters");
}

}  // namespace tamrix::json
