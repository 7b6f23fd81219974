#include "decode/decode.hpp"

#include <array>
#include <new>
#include <utility>

#include "text/text.hpp"
#include "text/utf8.hpp"

namespace tamrix::decode {
namespace {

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
  // Trimmed of Unicode white space, so a name pasted with a no-break space or an
  // ideographic space around it still gives its hint.
  const std::string lowered = text::lower_ascii(text::trim(raw));

  const std::string_view view = lowered;
  if (view.size() >= 6 && (view.starts_with("audio/") || view.starts_with("video/"))) {
    const std::string_view subtype = view.substr(6);
    for (const auto& [name, hint] : kMimeSubtypes)
      if (name == subtype) return std::string{hint};
    return std::nullopt;
  }

  const std::size_t dot = view.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view ext = view.substr(dot + 1);
  if (text::count_characters(ext) > 5) return std::nullopt;
  if (ext == "m4a" || ext == "m4v" || ext == "mov" || ext == "aac") return std::string{"mp4"};
  if (ext == "aif") return std::string{"aiff"};
  return std::string{ext};
} catch (const std::bad_alloc&) {
  return std::nullopt;  // a hint is only a help for probing
}

}  // namespace tamrix::decode
