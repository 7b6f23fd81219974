#pragma once
// Byte strings with ill-formed UTF-8 and the text they must become when each
// maximal ill-formed subpart is replaced by one U+FFFD. None holds a quotation
// mark, a backslash or a control character, so a JSON writer puts the expected
// text between quotes unchanged. Well-formed boundary cases are in the table too:
// they must come out exactly as they went in.
#include <string_view>

namespace tamrix::testing {

struct Utf8Case {
  std::string_view name;
  std::string_view bytes;
  std::string_view text;  // with U+FFFD for each maximal ill-formed subpart
};

#define TAMRIX_FFFD "\xEF\xBF\xBD"

inline constexpr Utf8Case utf8_cases[] = {
    {"ascii", "plain text", "plain text"},
    {"valid 2, 3, 4 bytes", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5",
     "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
    {"valid boundaries",
     "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
     "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
    {"lone continuation",
     "a\x80"
     "b",
     "a" TAMRIX_FFFD "b"},
    {"two lone continuations", "\x80\xBF", TAMRIX_FFFD TAMRIX_FFFD},
    {"truncated 2-byte at end", "ok\xC3", "ok" TAMRIX_FFFD},
    {"truncated 3-byte at end", "ok\xE2\x82", "ok" TAMRIX_FFFD},
    {"truncated 4-byte at end", "ok\xF0\x9F\x8E", "ok" TAMRIX_FFFD},
    {"truncated 3-byte before ascii", "\xE2\x82x", TAMRIX_FFFD "x"},
    {"truncated 4-byte before valid", "\xF0\x9F\xC3\xA9", TAMRIX_FFFD "\xC3\xA9"},
    {"truncated 3-byte before lead", "\xE2\x82\xE2\x82\xAC", TAMRIX_FFFD "\xE2\x82\xAC"},
    {"overlong 2-byte", "\xC0\x80", TAMRIX_FFFD TAMRIX_FFFD},
    {"overlong slash", "\xC1\xAF", TAMRIX_FFFD TAMRIX_FFFD},
    {"overlong 3-byte", "\xE0\x80\x80", TAMRIX_FFFD TAMRIX_FFFD TAMRIX_FFFD},
    {"overlong 4-byte", "\xF0\x80\x80\x80", TAMRIX_FFFD TAMRIX_FFFD TAMRIX_FFFD TAMRIX_FFFD},
    {"surrogate", "\xED\xA0\x80", TAMRIX_FFFD TAMRIX_FFFD TAMRIX_FFFD},
    {"surrogate pair", "\xED\xA0\xBD\xED\xB2\xA9",
     TAMRIX_FFFD TAMRIX_FFFD TAMRIX_FFFD TAMRIX_FFFD TAMRIX_FFFD TAMRIX_FFFD},
    {"above U+10FFFF", "\xF4\x90\x80\x80", TAMRIX_FFFD TAMRIX_FFFD TAMRIX_FFFD TAMRIX_FFFD},
    {"F5..FF bytes", "\xF5\xF8\xFE\xFF", TAMRIX_FFFD TAMRIX_FFFD TAMRIX_FFFD TAMRIX_FFFD},
    {"five-byte form", "\xF8\x88\x80\x80\x80", TAMRIX_FFFD TAMRIX_FFFD TAMRIX_FFFD TAMRIX_FFFD TAMRIX_FFFD},
    // The example the Unicode standard gives for this practice.
    {"standard's example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
     "a" TAMRIX_FFFD TAMRIX_FFFD TAMRIX_FFFD "b" TAMRIX_FFFD "c" TAMRIX_FFFD TAMRIX_FFFD "d"},
    {"mixed with valid text", "Vi\xE1\xBB\x87t \xFF\xE2\x86\x92 \xE2\x86 ok",
     "Vi\xE1\xBB\x87t " TAMRIX_FFFD "\xE2\x86\x92 " TAMRIX_FFFD " ok"},
};

#undef TAMRIX_FFFD

}  // namespace tamrix::testing
