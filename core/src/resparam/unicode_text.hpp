#pragma once
// Unicode case for OSC addresses and names typed by people: full lower-case
// mapping (ICU). Trimming and UTF-8 repair are the general text helpers' (text/).
#include <string>
#include <string_view>

namespace tamrix::resparam {

// Full Unicode lower-case mapping (root locale, so a character may become
// several). Ill-formed UTF-8 bytes are passed through unchanged.
std::string lower_unicode(std::string_view text);

// Trimmed (Unicode white space), ill-formed bytes replaced by U+FFFD and
// lower-cased (full mapping).
std::string normalize_address(std::string_view address);

}  // namespace tamrix::resparam
