#pragma once
// MIDI key texts "n:CH:NOTE": the one parser, the writer and the pool from which
// new keys are handed out.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamrix {

struct MidiKey {
  std::uint8_t channel = 1;  // 1..16
  std::uint8_t note = 0;     // 0..127
  bool operator==(const MidiKey&) const = default;
};

// The channel and note of a valid key text, else nothing. Pieces after a third
// colon are not looked at.
std::optional<MidiKey> parse_midi_key(std::string_view text);

// "n:{channel}:{note}".
std::string format_midi_key(unsigned channel, unsigned note);

// The pool of new keys: counter values 36 to 2048; candidate i is channel
// 16 - min(i / 128, 15), note i mod 128.
inline constexpr unsigned midi_pool_first = 36;
inline constexpr unsigned midi_pool_last = 2048;
std::string midi_pool_candidate(unsigned i);

// The key given when every candidate of the pool is taken.
std::string midi_pool_fallback();

// The first candidate of the pool that `is_used` does not claim, or nothing.
template <class IsUsed>
std::optional<std::string> first_free_midi_key(IsUsed&& is_used) {
  for (unsigned i = midi_pool_first; i <= midi_pool_last; ++i) {
    std::string candidate = midi_pool_candidate(i);
    if (!is_used(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace tamrix
