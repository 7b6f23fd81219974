/*
 * Writes JSON values as compact text and repairs ill-formed UTF-8 on the way. compact_json() walks
 * the value recursively through append_value(), which appends to one shared output string and
 * sends strings and object keys through append_json_string(). That function and lossy_utf8() both
 * step through text with utf8_sequence(), whose sign tells them whether to copy bytes or put in a
 * replacement character.
 */
#include "platform/json_text.hpp"

#include "records/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace tamrix::platform {

namespace {

constexpr std::string_view replacement_char = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence starting at `s[i]`, or the length of
// its maximal ill-formed subpart negated (at least 1) when it is not well formed.
int utf8_sequence(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = byte(i);
  if (b < 0x80) return 1;
  int need = 0;
  // Range allowed for the second byte only. Some lead bytes narrow it: E0 and F0 raise the minimum
  // to refuse overlong forms, ED lowers the maximum to refuse surrogates, and F4 lowers it to stay
  // within U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b == 0xE0) {
    need = 2, lo = 0xA0;
  } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
    need = 2;
  } else if (b == 0xED) {
    need = 2, hi = 0x9F;
  } else if (b == 0xF0) {
    need = 3, lo = 0x90;
  } else if (b >= 0xF1 && b <= 0xF3) {
    need = 3;
  } else if (b == 0xF4) {
    need = 3, hi = 0x8F;
  } else {
    // Stray continuation bytes, C0, C1 and F5 to FF cannot start a sequence, so each is replaced
    // on its own.
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    const std::size_t at = i + static_cast<std::size_t>(k);
    // The text ends inside the sequence; the k bytes present form one ill-formed part.
    if (at >= s.size()) return -k;
    const unsigned char c = byte(at);
    const unsigned char min = k == 1 ? lo : 0x80;
    const unsigned char max = k == 1 ? hi : 0xBF;
    // The offending byte is not consumed, as it may start a character itself: E2 82 41 returns -2,
    // so the caller writes one replacement and then reads 41 as "A".
    if (c < min || c > max) return -k;
  }
  return need + 1;
}

void append_value(std::string& out, const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded:
      out += "null";
      return;
    case T::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case T::number_integer: {
      // The longest 64-bit integer text is 20 characters, sign included, so to_chars cannot run
      // out of room. It writes no terminating NUL, hence the append up to r.ptr.
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.get<std::int64_t>());
      out.append(buf, r.ptr);
      return;
    }
    case T::number_unsigned: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.get<std::uint64_t>());
      out.append(buf, r.ptr);
      return;
    }
    case T::number_float:
      append_json_float(out, v.get<double>());
      return;
    case T::string:
      append_json_string(out, v.get_ref<const std::string&>());
      return;
    case T::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        append_value(out, e);
      }
      out += ']';
      return;
    }
    case T::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, it.key());
        out += ':';
        append_value(out, it.value());
      }
      out += '}';
      return;
    }
    // JSON has no binary type, so the bytes become an array of numbers: 01 FF gives [1,255].
    case T::binary: {
      out += '[';
      bool first = true;
      for (std::uint8_t b : v.get_binary()) {
        if (!first) out += ',';
        first = false;
        out += std::to_string(b);
      }
      out += ']';
      return;
    }
  }
  // Each case above returns, so only a type value outside the list gets here; the output still
  // holds a value in that place.
  out += "null";
}

}  // namespace

// The same float text as the record files: one layout of numbers wherever they are written.
void append_json_float(std::string& out, double value) { json::write_f64(out, value); }

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const int n = utf8_sequence(text, i);
      if (n > 0) {
        out.append(text.substr(i, static_cast<std::size_t>(n)));
        i += static_cast<std::size_t>(n);
      } else {
        out += replacement_char;
        i += static_cast<std::size_t>(-n);
      }
      // The index has already moved past the whole sequence, so the increment at the loop's end
      // must be skipped.
      continue;
    }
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
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

std::string compact_json(const nlohmann::json& value) {
  std::string out;
  out.reserve(128);
  append_value(out, value);
  return out;
}

std::string lossy_utf8(std::string_view text) {
  std::string out;
  // Only a starting size: a replacement takes three bytes, so text with single bad bytes can grow
  // beyond it.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // ASCII needs no branch of its own, since utf8_sequence() returns 1 for it.
    const int n = utf8_sequence(text, i);
    if (n > 0) {
      out.append(text.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else {
      out += replacement_char;
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

}  // namespace tamrix::platform
