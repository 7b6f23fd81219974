#pragma once
// Field tables: each stored record declares its fields once, in declaration order, as
//   field<&Beat::t>("t", required)
// and its reader, compact writer, JSON value and error texts all come from that one table.
// A field's kind is its member's type (a codec per type below); a field whose stored form is
// not its type's plain one names its codec: field<&TcOut::port, PortCodec>("port").
// Defaults are the record's own member initialisers: a reader starts from a default record.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "records/enum_json.hpp"
#include "records/enums.hpp"
#include "records/open_kind.hpp"
#include "json/json_read.hpp"

namespace tamrix::fields {

// ---- Codecs: how a value of one type is read, written as compact text, and made a JSON value. ----

template <class T>
struct Codec;

template <>
struct Codec<double> {
  template <class In>
  static double read(In& in) {
    return json::read_f64(in);
  }
  static void write(std::string& out, double v) { json::write_f64(out, v); }
  static json::Value value(double v) { return json::f64_value(v); }
};

// A 32-bit float's JSON value is the 64-bit float of exactly the same value.
template <>
struct Codec<float> {
  template <class In>
  static float read(In& in) {
    return json::read_f32(in);
  }
  static void write(std::string& out, float v) { json::write_f32(out, v); }
  static json::Value value(float v) { return json::f32_value(v); }
};

template <>
struct Codec<bool> {
  template <class In>
  static bool read(In& in) {
    return json::read_bool(in);
  }
  static void write(std::string& out, bool v) { json::write_bool(out, v); }
  static json::Value value(bool v) { return json::Value(v); }
};

template <class T>
requires std::is_unsigned_v<T> &&(!std::is_same_v<T, bool>)struct Codec<T> {
  template <class In>
  static T read(In& in) {
    if constexpr (sizeof(T) == 1) {
      return json::read_u8(in);
    } else if constexpr (sizeof(T) == 2) {
      return json::read_u16(in);
    } else if constexpr (sizeof(T) == 4) {
      return json::read_u32(in);
    } else {
      return json::read_u64(in);
    }
  }
  static void write(std::string& out, T v) { json::write_u64(out, v); }
  static json::Value value(T v) { return json::Value(v); }
};

template <>
struct Codec<std::int32_t> {
  template <class In>
  static std::int32_t read(In& in) {
    return json::read_i32(in);
  }
  static void write(std::string& out, std::int32_t v) { json::write_i64(out, v); }
  static json::Value value(std::int32_t v) { return json::Value(v); }
};

template <>
struct Codec<std::string> {
  template <class In>
  static std::string read(In& in) {
    return json::read_string(in);
  }
  static void write(std::string& out, const std::string& v) { json::write_string(out, v); }
  static json::Value value(const std::string& v) { return json::Value(v); }
};

// Any JSON value, kept as read.
template <>
struct Codec<json::Value> {
  template <class In>
  static json::Value read(In& in) {
    return in.any();
  }
  static void write(std::string& out, const json::Value& v) { json::write_value(out, v); }
  static json::Value value(const json::Value& v) { return v; }
};

// An enumeration: its stored name.
template <class E>
requires std::is_enum_v<E>
struct Codec<E> {
  template <class In>
  static E read(In& in) {
    return read_enum<E>(in);
  }
  static void write(std::string& out, E v) { write_enum(out, v); }
  static json::Value value(E v) { return enum_to_value(v); }
};

// A kind that may hold any text: its text, read as a JSON string.
template <class E>
struct Codec<OpenKind<E>> {
  template <class In>
  static OpenKind<E> read(In& in) {
    return OpenKind<E>::parse(json::read_string(in));
  }
  static void write(std::string& out, const OpenKind<E>& k) { json::write_string(out, k.text()); }
  static json::Value value(const OpenKind<E>& k) { return json::Value(std::string(k.text())); }
};

// [from, to]
template <>
struct Codec<std::array<double, 2>> {
  template <class In>
  static std::array<double, 2> read(In& in) {
    return json::read_f64_pair(in);
  }
  static void write(std::string& out, const std::array<double, 2>& v) { json::write_f64_list(out, v); }
  static json::Value value(const std::array<double, 2>& v) {
    return json::Value::array({json::f64_value(v[0]), json::f64_value(v[1])});
  }
};

// A list of values of one codec.
template <class C>
struct List {
  template <class In>
  static auto read(In& in) {
    using T = decltype(C::read(in));
    return json::read_list<T>(in, [](In& e) { return C::read(e); });
  }
  template <class T>
  static void write(std::string& out, const std::vector<T>& list) {
    out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i) out += ',';
      C::write(out, list[i]);
    }
    out += ']';
  }
  template <class T>
  static json::Value value(const std::vector<T>& list) {
    json::Value v = json::Value::array();
    for (const auto& x : list) v.push_back(C::value(x));
    return v;
  }
};

template <class T>
struct Codec<std::vector<T>> : List<Codec<T>> {};

// A value or null (null reads as absent).
template <class C>
struct Optional {
  template <class In>
  static auto read(In& in) {
    return json::read_optional(in, [](In& e) { return C::read(e); });
  }
  template <class T>
  static void write(std::string& out, const std::optional<T>& v) {
    if (v)
      C::write(out, *v);
    else
      out += "null";
  }
  template <class T>
  static json::Value value(const std::optional<T>& v) {
    return v ? C::value(*v) : json::Value(nullptr);
  }
};

template <class T>
struct Codec<std::optional<T>> : Optional<Codec<T>> {};

// An object of strings, written in key order; a key given twice keeps the later value.
template <>
struct Codec<std::map<std::string, std::string>> {
  template <class In>
  static std::map<std::string, std::string> read(In& in) {
    return json::read_string_map(in);
  }
  static void write(std::string& out, const std::map<std::string, std::string>& m) {
    json::ObjectWriter w(out);
    for (const auto& [k, v] : m) json::write_string(w.key(k), v);
    w.close();
  }
  static json::Value value(const std::map<std::string, std::string>& m) {
    json::Value v = json::Value::object();
    for (const auto& [k, s] : m) v[k] = s;
    return v;
  }
};

// ---- Fields and tables. ----

template <class M>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
  using record = R;
  using type = T;
};

enum Need : bool { optional = false, required = true };

template <auto Member, class C = Codec<typename MemberOf<decltype(Member)>::type>>
struct Field {
  using record = typename MemberOf<decltype(Member)>::record;
  using codec = C;
  std::string_view key;
  Need need = optional;

  template <class In>
  static void read(In& in, record& r) {
    r.*Member = C::read(in);
  }
  static void write(std::string& out, const record& r) { C::write(out, r.*Member); }
  static json::Value value(const record& r) { return C::value(r.*Member); }
};

template <auto Member, class C = Codec<typename MemberOf<decltype(Member)>::type>>
constexpr Field<Member, C> field(std::string_view key, Need need = optional) {
  return {key, need};
}

template <class R, class... F>
class Table {
 public:
  using record = R;
  static constexpr std::size_t size = sizeof...(F);

  constexpr Table(std::string_view name, F... f) : name_(name), keys_{f.key...} {
    constexpr bool all_of_record = (std::is_same_v<typename F::record, R> && ...);
    static_assert(all_of_record, "every field of a table belongs to its record");
    const std::array<Need, size> needs{f.need...};
    while (required_ < size && needs[required_] == required) ++required_;
    for (std::size_t i = required_; i < size; ++i) {
      // The reader takes the required fields to be the leading ones.
      if (needs[i] == required) throw "a required field follows an optional one";
    }
    // "struct Beat with 4 elements": the text an array form too short is named with.
    for (char c : name) push(c);
    for (char c : std::string_view(" with ")) push(c);
    char digits[20]{};
    std::size_t n = 0;
    std::size_t count = size;
    do {
      digits[n++] = static_cast<char>('0' + count % 10);
      count /= 10;
    } while (count != 0);
    while (n != 0) push(digits[--n]);
    for (char c : std::string_view(size == 1 ? " element" : " elements")) push(c);
  }

  constexpr std::string_view name() const { return name_; }
  constexpr std::span<const std::string_view> keys() const { return keys_; }
  constexpr std::size_t required_count() const { return required_; }
  constexpr json::RecordInfo info() const {
    return json::RecordInfo{name_, keys_, required_, std::string_view(length_.data(), length_size_)};
  }
  // Field number of a key, or `size` for a key the record does not declare.
  constexpr std::size_t index(std::string_view key) const {
    for (std::size_t i = 0; i < size; ++i) {
      if (keys_[i] == key) return i;
    }
    return size;
  }

  // Reads field `i` (below `size`) into the record.
  template <class In>
  static void read_field(In& in, R& r, std::size_t i) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((i == I ? (F::read(in, r), true) : false) || ...);
    }
    (std::index_sequence_for<F...>{});
  }

  // The record as one compact object, keys in declaration order.
  void write(std::string& out, const R& r) const {
    json::ObjectWriter w(out);
    [&]<std::size_t... I>(std::index_sequence<I...>) { (F::write(w.key(keys_[I]), r), ...); }
    (std::index_sequence_for<F...>{});
    w.close();
  }

  // The record as a JSON value (keys in byte order).
  json::Value value(const R& r) const {
    json::Value v = json::Value::object();
    [&]<std::size_t... I>(std::index_sequence<I...>) { ((v[std::string(keys_[I])] = F::value(r)), ...); }
    (std::index_sequence_for<F...>{});
    return v;
  }

 private:
  constexpr void push(char c) { length_[length_size_++] = c; }

  std::string_view name_;
  std::array<std::string_view, size> keys_;
  std::size_t required_ = 0;
  std::array<char, 96> length_{};
  std::size_t length_size_ = 0;
};

template <class F0, class... F>
constexpr auto table(std::string_view name, F0 f0, F... f) {
  return Table<typename F0::record, F0, F...>(name, f0, f...);
}

// Reads a record with its table: an object (any key order, undeclared keys skipped, a key
// repeated in text refused) or an array of its fields in declaration order. Fields not given
// keep the values of `start`.
template <class In, class T>
typename T::record read(In& in, const T& t, typename T::record start = {}) {
  json::read_record(in, start, t.info(),
                    [](In& f, typename T::record& x, std::size_t i) { T::read_field(f, x, i); });
  return start;
}

// A record field read, written and valued through its table.
template <const auto& T>
struct Rec {
  using R = typename std::remove_cvref_t<decltype(T)>::record;
  template <class In>
  static R read(In& in) {
    return fields::read(in, T);
  }
  static void write(std::string& out, const R& r) { T.write(out, r); }
  static json::Value value(const R& r) { return T.value(r); }
};

}  // namespace tamrix::fields
