#pragma once
// The record reader machinery. One set of field readers serves three inputs: JSON text read in a
// single pass (with positions and duplicate-key detection), a JSON value taken over (strings are
// moved out), and a JSON value only looked at. A record reader is written once as a template over
// the input and instantiated for the three.
//
// Inside the machinery a failure is thrown as ReadError and caught by the public entry points
// (read_text / read_value below), which turn it into std::expected; it never leaves them.
#include <array>
#include <bitset>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/json.hpp"

namespace tamrix::json {

struct ReadError {
  std::string message;
};

enum class Kind { null, boolean, unsigned_int, signed_int, floating, string, array, object, other };

// One scalar taken from the input, or just the kind of a container (which is left in place).
struct Scalar {
  Kind kind = Kind::null;
  bool b = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
  std::string s;
  // An integer of JSON text beyond 64 bits: held as the float `f`, its digits in `s`, so that an
  // integer field can name it as an integer out of range.
  bool big_integer = false;
};

std::string describe(const Scalar& s);

// Single-pass reader over JSON text that knows where it stopped.
class TextIn {
 public:
  static constexpr bool is_text = true;
  struct Seq {
    bool first = true;
  };

  explicit TextIn(std::string_view text) : text_(text) {}
  // From now on any() lists the integers beyond 64 bits that it reads into `out`.
  void note_big_integers(BigIntegers* out) { big_ = out; }

  // Skips whitespace and names the kind of the next value; fails on end of input or a byte that
  // cannot start a value. Every number is reported as Kind::floating here; scalar() gives its
  // exact kind.
  Kind peek();
  // Consumes a scalar; for an array or object only reports its kind and consumes nothing.
  Scalar scalar();
  // Consumes the next value, which peek() reported as a string.
  std::string string();
  // Consumes the next value, which peek() reported as a string, appending its characters.
  void append_string(std::string& out);
  // Consumes "null" when it is next; otherwise leaves the input alone.
  bool take_null();

  Seq begin_array();
  // True when another element follows (the reader then stands at its first byte); false after "]".
  bool next_element(Seq& seq);
  Seq begin_object();
  // True with the member's key read and its colon consumed; false after "}".
  bool next_key(Seq& seq, std::string& key);
  // Consumes "}" when it is next and returns true; otherwise leaves the input alone (fails at
  // the end of the input).
  bool end_object();

  void skip();    // reads over one value of any shape
  Value any();    // reads one value of any shape into a JSON value
  void finish();  // only whitespace may remain

  // Fails at the last byte read (a found value's last byte, a container's opening byte).
  [[noreturn]] void fail(std::string_view message) const;
  // Fails at the byte the reader is looking at.
  [[noreturn]] void fail_here(std::string_view message) const;
  // Fails at the end of the key just read (its closing quote).
  [[noreturn]] void fail_at_key(std::string_view message) const;

 private:
  [[noreturn]] void fail_at(std::size_t index, std::string_view message) const;
  [[noreturn]] void fail_eof(std::string_view message) const;
  void skip_ws();
  void enter();
  void literal(std::string_view word);
  Scalar number();
  void string_into(std::string& out);
  std::uint32_t hex4();

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t last_ = static_cast<std::size_t>(-1);
  std::size_t key_at_ = 0;
  std::size_t depth_ = 0;
  BigIntegers* big_ = nullptr;
  std::vector<std::string> path_;  // where any() stands, while big integers are listed
};

// The floats of a JSON value that its text wrote as integers beyond 64 bits, found by the nodes
// that hold them: a value reader names such a float as the integer it was.
struct BigIntegerNode {
  const Value* node;
  std::string_view digits;
};
using BigIntegerNodes = std::vector<BigIntegerNode>;

// The nodes inside `root` at the paths of `big` (paths relative to `root`); a path that leads to
// no float of `root`, or to a float other than the integer's nearest, is passed over.
BigIntegerNodes find_big_integers(const Value& root, const BigIntegers& big);

// Reader over a JSON value; Owned readers move strings and sub-values out of it.
template <bool Owned>
class ValueIn {
 public:
  static constexpr bool is_text = false;
  using Node = std::conditional_t<Owned, Value, const Value>;

  explicit ValueIn(Node& node, const BigIntegerNodes* big = nullptr) : node_(&node), big_(big) {}

  // A reader of a value inside this one (a member or an element), knowing the same integers.
  ValueIn child(Node& node) const { return ValueIn(node, big_); }

  Kind peek() const { return kind_of(*node_); }
  Scalar scalar() {
    Scalar s;
    s.kind = peek();
    switch (s.kind) {
      case Kind::boolean:
        s.b = node_->template get<bool>();
        break;
      case Kind::unsigned_int:
        s.u = node_->template get<std::uint64_t>();
        break;
      case Kind::signed_int:
        s.i = node_->template get<std::int64_t>();
        break;
      case Kind::floating:
        s.f = node_->template get<double>();
        if (big_ != nullptr) {
          for (const BigIntegerNode& b : *big_) {
            if (b.node != node_) continue;
            s.big_integer = true;
            s.s = b.digits;
            break;
          }
        }
        break;
      case Kind::string:
        s.s = string();
        break;
      default:
        break;
    }
    return s;
  }
  std::string string() {
    if constexpr (Owned) {
      return std::move(node_->template get_ref<std::string&>());
    } else {
      return node_->template get_ref<const std::string&>();
    }
  }
  bool take_null() const { return node_->is_null(); }
  // A value of any shape. Values built elsewhere are held to the same nesting bound as text, so
  // that copying or writing them later cannot exhaust the stack.
  Value any() {
    if (deeper_than(*node_, max_depth)) fail("recursion limit exceeded");
    if constexpr (Owned) {
      return std::move(*node_);
    } else {
      return *node_;
    }
  }
  Node& node() { return *node_; }
  [[noreturn]] void fail(std::string_view message) const { throw ReadError{std::string(message)}; }

  static Kind kind_of(const Value& v) {
    switch (v.type()) {
      case Value::value_t::null:
        return Kind::null;
      case Value::value_t::boolean:
        return Kind::boolean;
      case Value::value_t::number_unsigned:
        return Kind::unsigned_int;
      case Value::value_t::number_integer:
        return Kind::signed_int;
      case Value::value_t::number_float:
        return Kind::floating;
      case Value::value_t::string:
        return Kind::string;
      case Value::value_t::array:
        return Kind::array;
      case Value::value_t::object:
        return Kind::object;
      default:
        return Kind::other;
    }
  }

 private:
  Node* node_;
  const BigIntegerNodes* big_;
};

using ValueTake = ValueIn<true>;
using ValueRef = ValueIn<false>;

// ---- Scalar fields. ----

template <class In>
[[noreturn]] void fail_type(In& in, std::string_view expected) {
  Scalar s = in.scalar();
  in.fail(invalid_type(describe(s), expected));
}

template <class In>
std::string read_string(In& in) {
  if (in.peek() == Kind::string) return in.string();
  fail_type(in, "a string");
}

template <class In>
bool read_bool(In& in) {
  Scalar s = in.scalar();
  if (s.kind != Kind::boolean) in.fail(invalid_type(describe(s), "a boolean"));
  return s.b;
}

// Unsigned integers: a JSON integer without fraction or exponent inside the type's range. A JSON
// value built by the program may hold a non-negative integer as a signed one.
template <class T, class In>
T read_unsigned(In& in, std::string_view expected) {
  Scalar s = in.scalar();
  if (s.kind == Kind::signed_int && s.i >= 0) {
    s.kind = Kind::unsigned_int;
    s.u = static_cast<std::uint64_t>(s.i);
  }
  if (s.kind == Kind::unsigned_int) {
    if (s.u > std::numeric_limits<T>::max()) in.fail(invalid_value(describe(s), expected));
    return static_cast<T>(s.u);
  }
  if (s.kind == Kind::signed_int || s.big_integer) in.fail(invalid_value(describe(s), expected));
  in.fail(invalid_type(describe(s), expected));
}

template <class In>
std::int32_t read_i32(In& in) {
  Scalar s = in.scalar();
  constexpr std::string_view expected = "i32";
  if (s.kind == Kind::unsigned_int) {
    if (s.u > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      in.fail(invalid_value(describe(s), expected));
    }
    return static_cast<std::int32_t>(s.u);
  }
  if (s.kind == Kind::signed_int) {
    if (s.i < std::numeric_limits<std::int32_t>::min() || s.i > std::numeric_limits<std::int32_t>::max()) {
      in.fail(invalid_value(describe(s), expected));
    }
    return static_cast<std::int32_t>(s.i);
  }
  if (s.big_integer) in.fail(invalid_value(describe(s), expected));
  in.fail(invalid_type(describe(s), expected));
}

template <class In>
std::uint8_t read_u8(In& in) {
  return read_unsigned<std::uint8_t>(in, "u8");
}
template <class In>
std::uint16_t read_u16(In& in) {
  return read_unsigned<std::uint16_t>(in, "u16");
}
template <class In>
std::uint32_t read_u32(In& in) {
  return read_unsigned<std::uint32_t>(in, "u32");
}
template <class In>
std::uint64_t read_u64(In& in) {
  return read_unsigned<std::uint64_t>(in, "u64");
}

// Any JSON number as a 64-bit float. A JSON value can hold a non-finite float that no JSON text
// can; it is refused so that everything read can be written and read again.
template <class In>
double read_f64(In& in) {
  Scalar s = in.scalar();
  switch (s.kind) {
    case Kind::unsigned_int:
      return static_cast<double>(s.u);
    case Kind::signed_int:
      return static_cast<double>(s.i);
    case Kind::floating:
      if (!std::isfinite(s.f)) in.fail(invalid_value(describe(s), "f64"));
      return s.f;
    default:
      in.fail(invalid_type(describe(s), "f64"));
  }
}

// Any JSON number taken to the nearest 32-bit float; a number whose nearest 32-bit value would be
// infinite is refused, so that the field can always be written back as a number.
template <class In>
float read_f32(In& in) {
  Scalar s = in.scalar();
  switch (s.kind) {
    case Kind::unsigned_int:
      return static_cast<float>(s.u);
    case Kind::signed_int:
      return static_cast<float>(s.i);
    case Kind::floating: {
      constexpr double flt_max = std::numeric_limits<float>::max();
      // Halfway between FLT_MAX and the next power of two rounds (to even) up to infinity.
      const double overflow = flt_max + std::ldexp(1.0, 103);
      if (!std::isfinite(s.f) || std::fabs(s.f) >= overflow) in.fail(invalid_value(describe(s), "f32"));
      if (s.f > flt_max) return std::numeric_limits<float>::max();
      if (s.f < -flt_max) return -std::numeric_limits<float>::max();
      return static_cast<float>(s.f);
    }
    default:
      in.fail(invalid_type(describe(s), "f32"));
  }
}

// ---- Lists and maps. ----

// Reads a JSON array, handing each element to `element` (called with an input positioned on it).
template <class In, class F>
void read_seq(In& in, F&& element) {
  if (in.peek() != Kind::array) fail_type(in, "a sequence");
  if constexpr (In::is_text) {
    auto seq = in.begin_array();
    while (in.next_element(seq)) element(in);
  } else {
    for (auto& child : in.node()) {
      In sub = in.child(child);
      element(sub);
    }
  }
}

template <class T, class In, class F>
std::vector<T> read_list(In& in, F&& read_one) {
  std::vector<T> out;
  read_seq(in, [&](In& e) { out.push_back(read_one(e)); });
  return out;
}

template <class In>
std::vector<double> read_f64_list(In& in) {
  return read_list<double>(in, [](In& e) { return read_f64(e); });
}

template <class In>
std::vector<std::uint8_t> read_u8_list(In& in) {
  return read_list<std::uint8_t>(in, [](In& e) { return read_u8(e); });
}

template <class In>
std::vector<std::string> read_string_list(In& in) {
  return read_list<std::string>(in, [](In& e) { return read_string(e); });
}

// A fixed-length array of two numbers: [from, to].
template <class In>
std::array<double, 2> read_f64_pair(In& in) {
  constexpr std::string_view expected = "an array of length 2";
  std::array<double, 2> out{};
  if (in.peek() != Kind::array) fail_type(in, expected);
  if constexpr (In::is_text) {
    auto seq = in.begin_array();
    for (std::size_t i = 0; i < 2; ++i) {
      if (!in.next_element(seq)) in.fail(invalid_length(i, expected));
      out[i] = read_f64(in);
    }
    if (in.next_element(seq)) in.fail_here("trailing characters");
  } else {
    auto& node = in.node();
    const std::size_t n = node.size();
    for (std::size_t i = 0; i < 2 && i < n; ++i) {
      In sub = in.child(node[i]);
      out[i] = read_f64(sub);
    }
    if (n < 2) in.fail(invalid_length(n, expected));
    if (n > 2) in.fail(invalid_length(n, "fewer elements in array"));
  }
  return out;
}

// A JSON object of strings; a key given twice keeps the later value.
template <class In>
std::map<std::string, std::string> read_string_map(In& in) {
  std::map<std::string, std::string> out;
  if (in.peek() != Kind::object) fail_type(in, "a map");
  if constexpr (In::is_text) {
    auto seq = in.begin_object();
    std::string key;
    while (in.next_key(seq, key)) out.insert_or_assign(key, read_string(in));
  } else {
    for (auto it = in.node().begin(); it != in.node().end(); ++it) {
      In sub = in.child(it.value());
      out.insert_or_assign(it.key(), read_string(sub));
    }
  }
  return out;
}

// An optional field: null means absent.
template <class In, class F>
auto read_optional(In& in, F&& read_one) -> std::optional<decltype(read_one(in))> {
  if (in.peek() == Kind::null) {
    in.scalar();
    return std::nullopt;
  }
  return read_one(in);
}

// ---- Enumerations: a name, or an object of one key (the name) whose value is null. ----

template <class In>
std::size_t read_variant(In& in, std::span<const std::string_view> names) {
  auto lookup = [&](std::string_view name) -> std::size_t {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    in.fail(unknown_variant(name, names));
  };
  const Kind k = in.peek();
  if constexpr (In::is_text) {
    // In text only the two forms parse; anything else is a syntax error.
    if (k == Kind::string) return lookup(in.string());
    if (k != Kind::object) in.fail_here("expected value");
    auto seq = in.begin_object();
    std::string name;
    if (!in.next_key(seq, name)) in.fail("expected value");
    const std::size_t index = lookup(name);
    if (!in.take_null()) fail_type(in, "unit");
    if (!in.end_object()) in.fail_here("expected `}`");
    return index;
  } else {
    if (k == Kind::string) return lookup(in.string());
    if (k != Kind::object) fail_type(in, "string or map");
    auto& node = in.node();
    if (node.size() != 1) in.fail(invalid_value("map", "map with a single key"));
    auto it = node.begin();
    const std::size_t index = lookup(it.key());
    In sub = in.child(it.value());
    if (sub.peek() != Kind::null) fail_type(sub, "unit");
    return index;
  }
}

// ---- Records. ----

// What the struct reader needs to know of a record: its keys in declaration order, how many of
// the leading ones are required, and the texts naming it in errors.
struct RecordInfo {
  std::string_view expecting;              // "struct Beat"
  std::span<const std::string_view> keys;  // declaration order
  std::size_t required = 0;                // keys[0..required) must be given
  std::string_view length_text = {};       // "struct Beat with 4 elements"
};

// Field number of a key (exact, case-sensitive), or keys.size() for a key the record does not declare.
std::size_t field_index(const RecordInfo& info, std::string_view key);

// Reads a record given as an object (any key order, undeclared keys skipped, a repeated key in text
// refused) or as an array of its fields in declaration order. `field` reads field i into the record.
template <class In, class R, class F>
void read_record(In& in, R& r, const RecordInfo& info, F&& field) {
  const std::size_t n = info.keys.size();
  const Kind k = in.peek();
  if (k == Kind::object) {
    std::bitset<32> seen;
    if constexpr (In::is_text) {
      auto seq = in.begin_object();
      std::string key;
      while (in.next_key(seq, key)) {
        const std::size_t i = field_index(info, key);
        if (i == n) {
          in.skip();
          continue;
        }
        if (seen[i]) in.fail_at_key(duplicate_field(key));
        seen[i] = true;
        field(in, r, i);
      }
    } else {
      for (auto it = in.node().begin(); it != in.node().end(); ++it) {
        const std::size_t i = field_index(info, it.key());
        if (i == n) continue;
        seen[i] = true;
        In sub = in.child(it.value());
        field(sub, r, i);
      }
    }
    for (std::size_t i = 0; i < info.required; ++i) {
      if (!seen[i]) in.fail(missing_field(info.keys[i]));
    }
    return;
  }
  if (k == Kind::array) {
    if constexpr (In::is_text) {
      auto seq = in.begin_array();
      std::size_t count = 0;
      while (count < n && in.next_element(seq)) {
        field(in, r, count);
        ++count;
      }
      if (count == n && in.next_element(seq)) in.fail_here("trailing characters");
      if (count < info.required) in.fail(invalid_length(count, info.length_text));
    } else {
      auto& node = in.node();
      const std::size_t len = node.size();
      for (std::size_t i = 0; i < n && i < len; ++i) {
        In sub = in.child(node[i]);
        field(sub, r, i);
      }
      if (len < info.required) in.fail(invalid_length(len, info.length_text));
      if (len > n) in.fail(invalid_length(len, "fewer elements in array"));
    }
    return;
  }
  fail_type(in, info.expecting);
}

// ---- Entry points: run a reader and turn a failure into an error text. ----

template <class F>
auto read_text(std::string_view text, F&& read)
    -> std::expected<decltype(read(std::declval<TextIn&>())), std::string> {
  try {
    TextIn in(text);
    auto result = read(in);
    in.finish();
    return result;
  } catch (const ReadError& e) {
    return std::unexpected(e.message);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory"));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// Runs a reader over a JSON value read from a text whose integers beyond 64 bits are listed in
// `big` (their paths relative to `value`): an integer field given one of them fails as an integer
// out of range, named by its digits, as it does when read from the text itself.
template <bool Owned, class F>
auto read_value(std::conditional_t<Owned, Value, const Value>& value, const BigIntegers& big, F&& read)
    -> std::expected<decltype(read(std::declval<ValueIn<Owned>&>())), std::string> {
  try {
    const BigIntegerNodes nodes = big.empty() ? BigIntegerNodes{} : find_big_integers(value, big);
    ValueIn<Owned> in(value, nodes.empty() ? nullptr : &nodes);
    return read(in);
  } catch (const ReadError& e) {
    return std::unexpected(e.message);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory"));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// Runs a reader over a JSON value that no text stands behind: its floats are floats.
template <bool Owned, class F>
auto read_value(std::conditional_t<Owned, Value, const Value>& value, F&& read)
    -> std::expected<decltype(read(std::declval<ValueIn<Owned>&>())), std::string> {
  return read_value<Owned>(value, BigIntegers{}, std::forward<F>(read));
}

}  // namespace tamrix::json
