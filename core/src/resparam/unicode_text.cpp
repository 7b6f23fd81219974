#include "resparam/unicode_text.hpp"

#include <unicode/ucasemap.h>

#include <climits>
#include <memory>

#include "text/text.hpp"
#include "text/utf8.hpp"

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

bool all_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

std::string lower_unicode(std::string_view text) {
  if (all_ascii(text)) return text::lower_ascii(text);
  UCaseMap* map = thread_case_map();
  if (map == nullptr || text.size() > static_cast<std::size_t>(INT32_MAX / 4)) return text::lower_ascii(text);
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
  if (U_FAILURE(err) || n < 0) return text::lower_ascii(text);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string normalize_address(std::string_view address) {
  const std::string_view trimmed = text::trim(address);
  // Pure ASCII text is well-formed and lowers byte by byte: one copy, no ICU.
  if (all_ascii(trimmed)) return text::lower_ascii(trimmed);
  return lower_unicode(text::lossy_utf8(trimmed));
}

}  // namespace tamrix::resparam
