/*
 * Converts between key texts and channel and note numbers, and maps a pool counter to a key. The
 * pool climbs through the notes of channel 16 first and then moves down one channel at a time.
 */
#include "documents/midi_key.hpp"

#include <algorithm>

namespace tamrix {

namespace {

constexpr unsigned channels = 16;
constexpr unsigned notes_per_channel = 128;

// An unsigned 8-bit decimal: one optional "+", then at least one ASCII digit and
// nothing else; leading zeros allowed; above 255 is refused.
std::optional<unsigned> parse_u8(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so the value never passes 2559 and a long run of digits cannot
    // overflow.
    if (value > 255) return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<MidiKey> parse_midi_key(std::string_view text) {
  const auto first = text.find(':');
  if (first == std::string_view::npos || text.substr(0, first) != "n") return std::nullopt;
  std::string_view rest = text.substr(first + 1);
  const auto second = rest.find(':');
  if (second == std::string_view::npos) return std::nullopt;
  std::string_view channel_text = rest.substr(0, second);
  rest = rest.substr(second + 1);
  // Without a third colon, find gives npos and substr takes all that is left.
  std::string_view note_text = rest.substr(0, rest.find(':'));

  auto channel = parse_u8(channel_text);
  auto note = parse_u8(note_text);
  if (!channel || !note) return std::nullopt;
  if (*channel < 1 || *channel > channels || *note >= notes_per_channel) return std::nullopt;
  return MidiKey{static_cast<std::uint8_t>(*channel), static_cast<std::uint8_t>(*note)};
}

// Neither number is checked here; callers must keep to 1..16 and 0..127 for the text to parse
// again.
std::string format_midi_key(unsigned channel, unsigned note) {
  return "n:" + std::to_string(channel) + ":" + std::to_string(note);
}

// Counter 36 gives "n:16:36", 128 gives "n:15:0" and 2047 gives "n:1:127". At 2048 the cap of 15
// holds the channel at 1, so "n:1:0" comes up again, as at 1920.
std::string midi_pool_candidate(unsigned i) {
  const unsigned channel = channels - std::min(i / notes_per_channel, channels - 1);
  return format_midi_key(channel, i % notes_per_channel);
}

// This is "n:16:0", which the pool never offers because its counter starts at 36.
std::string midi_pool_fallback() { return format_midi_key(channels, 0); }

}  // namespace tamrix
