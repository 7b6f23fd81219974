// The "stems (AI)" item: the separation model splits the test music, and three of the six tracks
// are compared with the sounds the music was made of.
#include <atomic>
#include <chrono>

#include "selftest/items.hpp"
#include "stemjob/job.hpp"
#include "stemjob/model.hpp"
#include "stemjob/model_path.hpp"
#include "stems/resample.hpp"

namespace tamrix::selftest {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The track of the result at `index` against `reference` brought to the stems' rate.
std::expected<double, std::string> track_match(const stemjob::StemTracks& tracks, std::size_t index,
                                               const std::vector<float>& reference) {
  // match() compares sample by sample, so both sides need the same rate first. It stops at the
  // shorter of the two, so a small difference in length does no harm.
  auto at_stems_rate = stems::resample(reference, track_rate, stemjob::kStemsRate);
  if (!at_stems_rate) return std::unexpected(at_stems_rate.error());
  return match(tracks[index], *at_stems_rate);
}

// Positions in the result of split_song. They must follow the order of its tracks, or a sound is
// compared with the wrong one.
constexpr std::size_t kick_track = 0;
constexpr std::size_t hat_track = 2;
constexpr std::size_t bass_track = 3;

}  // namespace

ItemResult stems_item() {
  // The item needs the model file: without it the item fails and is not skipped.
  const auto path = stemjob::model_path();
  if (!path) return std::unexpected(std::string(no_model_text));

  const auto load_start = Clock::now();
  auto model = stemjob::load_model(*path);  // released when the item ends
  const double load_seconds = seconds_since(load_start);
  if (!model) return std::unexpected(model.error());

  const TestMusic music = make_test_music();
  decode::StereoAudio mix;
  mix.left = music.mix();
  // The music is mono, so both channels get the same samples.
  mix.right = mix.left;
  mix.rate = track_rate;
  const stems::SeparationSpread spread = stemjob::stem_spread();
  const unsigned threads = spread.workers;
  // split_song takes a flag to stop on; this one stays false, so the split runs to its end.
  const std::atomic<bool> never_cancelled{false};
  // Started after the music is made and mixed, so the time is that of the split alone.
  const auto split_start = Clock::now();
  auto tracks = stemjob::split_song(*model, mix, spread, {}, never_cancelled);
  const double split_seconds = seconds_since(split_start);
  if (!tracks) return std::unexpected(tracks.error());

  const auto kick = track_match(*tracks, kick_track, music.kick);
  if (!kick) return std::unexpected(kick.error());
  const auto bass = track_match(*tracks, bass_track, music.bass);
  if (!bass) return std::unexpected(bass.error());
  const auto hat = track_match(*tracks, hat_track, music.hat);
  if (!hat) return std::unexpected(hat.error());

  std::string text = formatted(
      "model loaded in %.1f s \u00b7 8 s of music split in %.1f s (%u threads) \u00b7 kick %.2f \u00b7 bass "
      "%.2f "
      "\u00b7 hi-hat %.2f (match, 1 = perfect)",
      load_seconds, split_seconds, threads, *kick, *bass, *hat);
  // The match ignores loudness: a track at twice the level of its reference still gives 1. All
  // three limits must be exceeded, so a kick of exactly 0.8 fails; the hi-hat has the lower limit.
  // The text with the figures is the same for pass and fail.
  if (*kick > 0.8 && *bass > 0.8 && *hat > 0.5) return text;
  return std::unexpected(std::move(text));
}

}  // namespace tamrix::selftest
