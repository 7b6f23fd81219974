/*
 * Trims, compares and parses short pieces of text, and formats printf-style text into strings.
 * Trimming is the shared first step: the integer parsers and the unique-list append both work on
 * what it leaves. The parsers differ only in result type and in whether a minus is allowed, and
 * share one template that reports failure as an empty optional. Nothing here keeps state between
 * calls.
 */
#include "text/text.hpp"

#include <charconv>
#include <cstdio>
#include <limits>

#include "text/utf8.hpp"

namespace tamrix::text {

bool is_unicode_space(char32_t c) {
  // The White_Space code points; the property is stable, so the list is kept here
  // and checked against ICU by the tests.
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

// The result is a view into the caller's bytes, so it is valid only as long as they are. Text that
// is all white space gives an empty view.
std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Utf8Unit u = decode_utf8(text, begin);
    if (!u.well_formed || !is_unicode_space(u.code_point)) break;
    begin += u.size;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // The last character starts at the last byte that is not a continuation byte
    // (at most three back); the decoder then says whether it really ends here.
    std::size_t lead = end - 1;
    while (lead > begin && end - lead < 4 && is_continuation(text[lead])) --lead;
    const Utf8Unit u = decode_utf8(text, lead);
    // The length check keeps stray bytes: in a space followed by a lone 0x80, the scan back lands
    // on the space, whose one byte does not reach the end, so both stay.
    if (!u.well_formed || lead + u.size != end || !is_unicode_space(u.code_point)) break;
    end = lead;
  }
  return text.substr(begin, end - begin);
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  // Equal sizes also keep b[i] in bounds in the loop below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

void push_unique_trimmed(std::vector<std::string>& list, std::string_view text) {
  const std::string_view s = trim(text);
  if (s.empty()) return;
  // The comparison is byte for byte, so entries that differ only in case are both kept, in order
  // of arrival.
  for (const auto& e : list)
    if (e == s) return;
  list.emplace_back(s);
}

namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A minus may be allowed only for signed T, as the limit for negative values is one above the
// maximum of T.
template <typename T>
std::optional<T> parse_int(std::string_view text, bool allow_minus) {
  std::string_view s = trim(text);
  bool neg = false;
  if (!s.empty() && (s.front() == '+' || (allow_minus && s.front() == '-'))) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  // Rejects an empty rest, a second sign as in "+-5", and space between sign and digits.
  if (!all_digits(s)) return std::nullopt;
  // Parse the magnitude unsigned so the most negative value reads too.
  std::uint64_t mag = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), mag);
  // Digits too large for 64 bits fail here, before the range of T is looked at.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  if (neg) {
    const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<T>::max()) + 1;
    if (mag > limit) return std::nullopt;
    // For 32 bits, 2147483648 does not fit as a positive value, so "-2147483648" is returned
    // directly instead of being negated.
    if (mag == limit) return std::numeric_limits<T>::min();
    return static_cast<T>(-static_cast<T>(mag));
  }
  if (mag > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
  return static_cast<T>(mag);
}

}  // namespace

std::optional<std::uint16_t> parse_port(std::string_view text) {
  return parse_int<std::uint16_t>(text, false);
}
std::optional<std::int32_t> parse_i32(std::string_view text) { return parse_int<std::int32_t>(text, true); }
std::optional<std::int64_t> parse_i64(std::string_view text) { return parse_int<std::int64_t>(text, true); }
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  return parse_int<std::uint64_t>(text, false);
}

std::string vprintf_text(const char* format, std::va_list args) {
  // The measuring pass uses up args, so the writing pass needs its own copy.
  std::va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  std::string out;
  // A formatting error gives a negative count and so an empty string.
  if (n > 0) {
    out.resize(static_cast<std::size_t>(n));
    (void)std::vsnprintf(out.data(), out.size() + 1, format, again);
  }
  va_end(again);
  return out;
}

std::string printf_text(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string out = vprintf_text(format, args);
  va_end(args);
  return out;
}

}  // namespace tamrix::text
