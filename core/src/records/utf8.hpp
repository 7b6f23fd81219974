#pragma once
// The one check of UTF-8 text the program uses wherever outside bytes must be text.
#include <string_view>

namespace tamrix {

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no surrogates,
// nothing above U+10FFFF, no sequence cut at the end.
bool is_valid_utf8(std::string_view bytes);

}  // namespace tamrix
