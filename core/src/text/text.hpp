#pragma once
// General text helpers for names, addresses and numbers typed by people or read
// from other programs' files: Unicode white space, ASCII case, decimal integers.
#include <cstdint>
#include <cstdarg>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamrix::text {

// True when the code point has the Unicode White_Space property.
bool is_unicode_space(char32_t c);

// The text without Unicode white space at both ends. Ill-formed UTF-8 bytes are
// never white space and are kept as they are.
std::string_view trim(std::string_view text);

// printf's text of the arguments, whatever its length.
[[gnu::format(printf, 1, 2)]] std::string printf_text(const char* format, ...);
// The same with the arguments in a va_list, which the caller still ends.
std::string vprintf_text(const char* format, std::va_list args);

// ASCII letters A-Z lowered; every other byte kept.
std::string lower_ascii(std::string_view text);

// Equal when ASCII letters are compared without case; other bytes must match.
bool iequals_ascii(std::string_view a, std::string_view b);

// Appends the trimmed text when it is not empty and not yet in the list.
void push_unique_trimmed(std::vector<std::string>& list, std::string_view text);

// A port: trimmed, optional "+", ASCII digits, at most 65535.
std::optional<std::uint16_t> parse_port(std::string_view text);

// Trimmed decimal integers: optional sign (a "-" only where allowed), digits, in range.
std::optional<std::int32_t> parse_i32(std::string_view text);
std::optional<std::int64_t> parse_i64(std::string_view text);
std::optional<std::uint64_t> parse_u64(std::string_view text);

}  // namespace tamrix::text
