#pragma once
// Unicode helpers for OSC addresses and names typed by people: white space
// by the Unicode White_Space property and full lower-case mapping (ICU).
#include <string>
#include <string_view>

namespace tamrix::resparam {

// True when the code point has the Unicode White_Space property.
bool is_unicode_space(char32_t c);

// The text without Unicode white space at both ends. Ill-formed UTF-8 bytes
// are never white space and are kept as they are.
std::string_view trim_unicode(std::string_view text);

// Full Unicode lower-case mapping (root locale, so a character may become
// several). Ill-formed UTF-8 bytes are passed through unchanged.
std::string lower_unicode(std::string_view text);

// ASCII letters A-Z lowered; every other byte kept.
std::string lower_ascii(std::string_view text);

bool iequals_ascii(std::string_view a, std::string_view b);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD, so it
// can go into JSON texts.
std::string replace_ill_formed(std::string_view text);

// Trimmed (Unicode white space), ill-formed bytes replaced by U+FFFD and
// lower-cased (full mapping).
std::string normalize_address(std::string_view address);

}  // namespace tamrix::resparam
