/*
 * Builds text for the check's messages and numbers. The fill template walks a pattern once from
 * left to right and hands each argument to the put overload for its type, which appends it to the
 * result. Doubles go through shortest_text there, while fixed_text serves callers that want a set
 * number of decimals.
 */
#pragma once
// Filling the check's message templates: each "{}" takes the next argument, as text.
#include <charconv>
#include <concepts>
#include <cstdio>
#include <string>
#include <string_view>

namespace tamrix::rescheck {

// Shortest text that reads back as the same double ("1", "0.5", "-16384").
inline std::string shortest_text(double v) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

// The value with `decimals` decimals, rounded.
inline std::string fixed_text(double v, int decimals) {
  // The largest double has 309 digits before the point, so 512 bytes leave room for sign and
  // decimals; a longer text gives "?" instead of being cut.
  char buf[512];
  const int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return n > 0 && static_cast<std::size_t>(n) < sizeof buf ? std::string(buf, static_cast<std::size_t>(n))
                                                           : "?";
}

namespace detail {
inline void put(std::string& out, std::string_view s) { out += s; }
inline void put(std::string& out, const std::string& s) { out += s; }
inline void put(std::string& out, const char* s) { out += s; }
// Exact for integers, where a conversion to double would round values above 2^53.
template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, char>) void put(std::string& out, T v) {
  out += std::to_string(v);
}
inline void put(std::string& out, double v) { out += shortest_text(v); }
}  // namespace detail

template <class... Args>
std::string fill(std::string_view pattern, const Args&... args) {
  std::string out;
  out.reserve(pattern.size() + 16 * sizeof...(Args));
  // The pattern shrinks past each placeholder, so a "{}" inside an argument is not filled again.
  // An argument without a placeholder left is dropped.
  auto next = [&](const auto& arg) {
    const std::size_t at = pattern.find("{}");
    if (at == std::string_view::npos) return;
    out += pattern.substr(0, at);
    detail::put(out, arg);
    pattern.remove_prefix(at + 2);
  };
  (next(args), ...);
  out += pattern;
  return out;
}

}  // namespace tamrix::rescheck
