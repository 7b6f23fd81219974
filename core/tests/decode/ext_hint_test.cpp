// Container hints from MIME types and file names.
#include "decode/decode.hpp"

#include <gtest/gtest.h>

namespace tamrix::decode {
namespace {

struct HintCase {
  const char* text;
  std::optional<std::string> hint;
};

TEST(ExtHint, MimeTypesAndFileNames) {
  const HintCase cases[] = {
      // MIME types: trimmed, lower-cased, looked up by subtype only.
      {"  AUDIO/MPEG \t", "mp3"},
      {"audio/mp3", "mp3"},
      {"audio/x-m4a", "mp4"},
      {"video/quicktime", "mp4"},
      {"audio/aac", "mp4"},
      {"audio/vnd.wave", "wav"},
      {"audio/x-wav", "wav"},
      {"audio/vorbis", "ogg"},
      {"audio/x-aiff", "aiff"},
      {"audio/x-flac", "flac"},
      {"audio/x-caf", "caf"},
      {"audio/opus", std::nullopt},
      {"audio/", std::nullopt},
      {"video/x-matroska", std::nullopt},  // a MIME type never falls back to the extension rule
      {"audio/x.flac", std::nullopt},
      // File names and paths.
      {"Song.M4A", "mp4"},
      {"clip.m4v", "mp4"},
      {"clip.MOV", "mp4"},
      {"raw.aac", "mp4"},
      {"beat.aif", "aiff"},
      {"beat.aiff", "aiff"},
      {"/music/set/track.flac", "flac"},
      {"track.mp3", "mp3"},
      {"a.b.ogg", "ogg"},
      {"track.opus", "opus"},
      {"noextension", std::nullopt},
      {"", std::nullopt},
      {"long.abcdef", std::nullopt},
      {"five.abcde", "abcde"},
      {"ends.", ""},
      {"\xC2\xA0track.WAV\xE3\x80\x80", "wav"},  // no-break and ideographic spaces around
      {"x.\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},                          // 5 characters
      {"x.\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", std::nullopt},  // 6 characters
      {"audio", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ext_hint(c.text), c.hint) << "text: [" << c.text << "]";
}

}  // namespace
}  // namespace tamrix::decode
