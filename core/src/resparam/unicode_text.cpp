#include "resparam/unicode_text.hpp"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <climits>
#include <memory>

namespace tamrix::resparam {

namespace {

struct CaseMapCloser {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

// One case map per thread: opening it loads locale data, so keep it.
UCaseMap* thread_case_map() {
  thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode err = U_ZERO_ERROR;
    UCaseMap* m = ucasemap_open("", 0, &err);
    if (U_FAILURE(err)) m = nullptr;
    return std::unique_ptr<UCaseMap, CaseMapCloser>(m);
  }();
  return map.get();
}

bool ascii_space(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool all_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

bool is_unicode_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

std::string_view trim_unicode(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return text;
  const auto len = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < len) {
    // ASCII bytes are decided without ICU: of them only tab .. carriage return and space are
    // White_Space.
    if (s[begin] < 0x80) {
      if (!ascii_space(s[begin])) break;
      ++begin;
      continue;
    }
    int32_t i = begin;
    UChar32 c;
    U8_NEXT(s, i, len, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = i;
  }
  int32_t end = len;
  while (end > begin) {
    // A last byte below 0x80 is a whole character: continuation bytes are 0x80 and above.
    if (s[end - 1] < 0x80) {
      if (!ascii_space(s[end - 1])) break;
      --end;
      continue;
    }
    int32_t i = end;
    UChar32 c;
    U8_PREV(s, begin, i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = i;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string lower_unicode(std::string_view text) {
  if (all_ascii(text)) return lower_ascii(text);
  UCaseMap* map = thread_case_map();
  if (map == nullptr || text.size() > static_cast<std::size_t>(INT32_MAX / 4)) return lower_ascii(text);
  const auto len = static_cast<int32_t>(text.size());
  // Lower-casing can grow a text (one character may map to several), so
  // start with some room and retry once with the size ICU asks for.
  std::string out(text.size() + text.size() / 2 + 8, '\0');
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), text.data(), len, &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(n), '\0');
    err = U_ZERO_ERROR;
    n = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), text.data(), len, &err);
  }
  if (U_FAILURE(err) || n < 0) return lower_ascii(text);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string replace_ill_formed(std::string_view text) {
  if (all_ascii(text)) return std::string(text);
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return std::string(text);
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto len = static_cast<int32_t>(text.size());
  std::string out;
  out.reserve(text.size());
  int32_t i = 0;
  while (i < len) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, len, c);
    if (c < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(text.data() + start, static_cast<std::size_t>(i - start));
  }
  return out;
}

std::string normalize_address(std::string_view address) {
  const std::string_view trimmed = trim_unicode(address);
  // Pure ASCII text is well-formed and lowers byte by byte: one copy, no ICU.
  if (all_ascii(trimmed)) return lower_ascii(trimmed);
  return lower_unicode(replace_ill_formed(trimmed));
}

}  // namespace tamrix::resparam
