#include "decode/decode.hpp"

#include <array>
#include <new>
#include <utility>

namespace tamrix::decode {
namespace {

// Unicode White_Space code points beyond ASCII, so a name pasted with a
// no-break space or an ideographic space around it still gives its hint.
bool is_unicode_space(char32_t c) {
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

// Length in bytes of the UTF-8 sequence a lead byte starts (1 for stray bytes).
std::size_t utf8_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

// Decodes the well-formed sequence at text[i, i + n); U+FFFD for anything else.
char32_t utf8_at(std::string_view text, std::size_t i, std::size_t n) {
  if (i + n > text.size()) return 0xFFFD;
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  if (n == 1) return b(0) < 0x80 ? b(0) : 0xFFFD;
  for (std::size_t k = 1; k < n; ++k)
    if ((b(k) & 0xC0) != 0x80) return 0xFFFD;
  if (n == 2) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  if (n == 3) return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
}

std::string_view trim_space(std::string_view text) {
  // Leading: step forward over whole characters.
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t n = utf8_length(static_cast<unsigned char>(text[start]));
    if (!is_unicode_space(utf8_at(text, start, n))) break;
    start += n;
  }
  // Trailing: find the start of the last character by skipping continuation bytes.
  std::size_t end = text.size();
  while (end > start) {
    std::size_t lead = end - 1;
    while (lead > start && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80 && end - lead < 4) --lead;
    const std::size_t n = utf8_length(static_cast<unsigned char>(text[lead]));
    if (lead + n != end || !is_unicode_space(utf8_at(text, lead, n))) break;
    end = lead;
  }
  return text.substr(start, end - start);
}

std::size_t count_characters(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kMimeSubtypes{{
    {"mp3", "mp3"},
    {"mpeg", "mp3"},
    {"wav", "wav"},
    {"wave", "wav"},
    {"x-wav", "wav"},
    {"vnd.wave", "wav"},
    {"ogg", "ogg"},
    {"vorbis", "ogg"},
    {"mp4", "mp4"},
    {"m4a", "mp4"},
    {"aac", "mp4"},
    {"x-m4a", "mp4"},
    {"quicktime", "mp4"},
    {"aiff", "aiff"},
    {"x-aiff", "aiff"},
    {"flac", "flac"},
    {"x-flac", "flac"},
    {"x-caf", "caf"},
}};

}  // namespace

std::optional<std::string> ext_hint(std::string_view raw) try {
  std::string text{trim_space(raw)};
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');

  const std::string_view view = text;
  if (view.size() >= 6 && (view.starts_with("audio/") || view.starts_with("video/"))) {
    const std::string_view subtype = view.substr(6);
    for (const auto& [name, hint] : kMimeSubtypes)
      if (name == subtype) return std::string{hint};
    return std::nullopt;
  }

  const std::size_t dot = view.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view ext = view.substr(dot + 1);
  if (count_characters(ext) > 5) return std::nullopt;
  if (ext == "m4a" || ext == "m4v" || ext == "mov" || ext == "aac") return std::string{"mp4"};
  if (ext == "aif") return std::string{"aiff"};
  return std::string{ext};
} catch (const std::bad_alloc&) {
  return std::nullopt;  // a hint is only a help for probing
}

}  // namespace tamrix::decode
