#pragma once
// The one UTF-8 decoder of the program. Every place that checks, repairs or walks
// outside text (stored files, replies, events, log lines, Resolume files, names)
// goes through it, so all of them agree on what is well formed and on how bad
// bytes are replaced: each maximal ill-formed subpart becomes one U+FFFD, the
// replacement practice the Unicode standard recommends (chapter 3, "U+FFFD
// substitution of maximal subparts").
#include <cstddef>
#include <string>
#include <string_view>

namespace tamrix::text {

// U+FFFD REPLACEMENT CHARACTER in UTF-8.
inline constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// One step through UTF-8 text: a well-formed character, or one maximal
// ill-formed subpart (the longest start of a well-formed sequence found there,
// or the single bad byte when none starts there).
struct Utf8Unit {
  std::size_t size = 1;          // bytes taken, at least 1
  char32_t code_point = 0xFFFD;  // the character, U+FFFD for an ill-formed subpart
  bool well_formed = false;
};

// The unit that starts at text[at]; `at` must be inside the text.
Utf8Unit decode_utf8(std::string_view text, std::size_t at);

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no
// surrogates, nothing above U+10FFFF, no sequence cut at the end.
bool is_valid_utf8(std::string_view text);

// The text with each maximal ill-formed subpart replaced by U+FFFD; valid text
// comes back unchanged.
std::string lossy_utf8(std::string_view text);

// Number of characters, an ill-formed subpart counting as one (the number of
// characters of lossy_utf8(text)).
std::size_t count_characters(std::string_view text);

// Appends the UTF-8 form of a Unicode scalar value (not a surrogate, at most U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace tamrix::text
