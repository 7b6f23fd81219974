#pragma once
// The stems job: the thread "tamrix-stems" takes song hashes from the stems job channel, one at
// a time in arrival order, and splits each song into six stems (kick, snare, hat, bass, vocals,
// other) at 22,050 Hz: decode to stereo, bring to 44,100 Hz, separate window by window with the
// model, bring the four sources to 22,050 Hz, split the drums, write the stems file durably,
// keep the stems folder within 3 GiB and queue the analysis refinement from the stems.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decode/decode.hpp"
#include "engine/channel.hpp"
#include "engine/engine.hpp"
#include "platform/clock.hpp"
#include "stemjob/model.hpp"
#include "stemjob/stems_status.hpp"
#include "stems/separate.hpp"

namespace tamrix::stemjob {

inline constexpr std::string_view kStemsThreadName = "tamrix-stems";
inline constexpr std::string_view kMissingModel = "the separation model (models/htdemucs.onnx) is missing";
inline constexpr std::string_view kNoSuchSong = "no such song";
inline constexpr std::string_view kCancelled = "cancelled";
inline constexpr std::string_view kInternalError = "internal error";
inline constexpr std::uint32_t kSeparationRate = 44100;
inline constexpr std::uint32_t kStemsRate = 22050;
inline constexpr std::uint64_t kStemsFolderLimit = 3ull << 30;  // 3 GiB
inline constexpr std::array<std::string_view, 6> kStemNames = {"kick", "snare",  "hat",
                                                               "bass", "vocals", "other"};

// The six tracks in kStemNames order, at kStemsRate.
using StemTracks = std::array<std::vector<float>, 6>;
using SplitProgress = std::function<void(float fraction)>;

// Lowers the calling thread to the bulk class (the idle policy), as
// the stems job thread and, once it runs, every separation and drum-split worker are.
void qos_utility_hook();

// Makes the stems computations run their workers on threads of the program's own, named
// "tamrix-stems"; they take the stems job thread's class once that thread runs. Repeat calls do
// nothing; split_song and the stems job thread call it themselves.
void use_program_threads();

// A separation fraction as a fraction of the whole split: 0.04 + 0.84 x f.
float separation_progress(float fraction);

// Where a split's time went: wall-clock seconds of each stage.
struct SplitTimes {
  double resample_in = 0.0;   // the song to 44,100 Hz
  double windows = 0.0;       // the separation, window by window
  double resample_out = 0.0;  // the four sources to 22,050 Hz
  double drum_split = 0.0;
};

// Decodes a song's file (`hint` as for decode::decode_stereo_bytes) to its first two channels at
// kSeparationRate, the resampling on up to `cores` threads beside the decoder as the samples
// come. The samples are those of decode::decode_stereo_bytes brought to the rate by
// stems::resample_all. Errors: the decoder's texts ("empty audio" for a file without samples)
// and the resampler's.
std::expected<decode::StereoAudio, std::string> decode_at_separation_rate(
    std::vector<std::uint8_t> bytes, std::optional<std::string_view> hint, unsigned cores);

// Resample to 44,100 Hz when needed (progress 0.04), separate (0.04 .. 0.88), bring the four
// sources to 22,050 Hz (0.91), split the drums (0.98). The separation runs up to `spread.workers`
// windows at once on `spread.cores` threads in all (stems::separation_rounds), and one task more
// that brings the sources' finished start to 22,050 Hz while the later windows run; the other
// stages run on `spread.cores` threads. The tracks do not depend on the spread.
// Errors: the separation's and the resampler's texts, "cancelled" when the flag is set before
// the drum split. With `times`, the stages' times (read on `clock`) are stored there.
std::expected<StemTracks, std::string> split_song(const StemModel& model, const decode::StereoAudio& audio,
                                                  const stems::SeparationSpread& spread,
                                                  const SplitProgress& progress,
                                                  const std::atomic<bool>& cancel,
                                                  SplitTimes* times = nullptr,
                                                  platform::Clock& clock = platform::steady_clock());

// Writes the stems file so that it appears complete or not at all: to "<target>.tmp", synced,
// then renamed over `target`, with the folder synced before and after the rename. A temporary
// file left by a failure is overwritten by the next attempt. Errors: the file system's text.
std::expected<void, std::string> write_stems_file(const std::filesystem::path& target,
                                                  std::span<const std::uint8_t> bytes);

// Workers for `cores` processors and `memory` bytes of physical memory (none when unknown): one
// processor left free above two, one worker per 2.4 GiB, at most 12; 2 at most when the memory is
// unknown.
unsigned stem_threads_for(unsigned cores, std::optional<std::uint64_t> memory);
// stem_threads_for the processors this process may use and the system's physical memory.
unsigned stem_threads();

// How a song's separation spreads over `cores` processors and `memory` bytes: the workers of
// stem_threads_for, and the processors it leaves the split (one left free above two), which
// the workers' runs share (stems::window_threads).
stems::SeparationSpread stem_spread_for(unsigned cores, std::optional<std::uint64_t> memory);
// stem_spread_for this process's processors and the system's physical memory.
stems::SeparationSpread stem_spread();

// Deletes the least recently modified "*.stm" files of the stems folder until it holds at most
// `limit` bytes; the file of `keep` (a hash) is never deleted.
void prune_stems(const std::filesystem::path& data_dir, std::string_view keep,
                 std::uint64_t limit = kStemsFolderLimit);

// The stems part's loaded model: empty until a job loads one (a failed load leaves it empty).
std::shared_ptr<const StemModel> stem_model(Stems& stems);
void set_stem_model(Stems& stems, std::shared_ptr<const StemModel> model);

// How long the thread waits for the next song before it frees the network's run states (about
// a gigabyte per worker with the full network). Songs queued together run back to back and keep
// them; a user asking for the next song's stems mostly does so within a minute of the last one
// ending. A later song pays the first window's set-up again (about a second), which is small
// beside a split of minutes, while the memory is wanted back by Resolume beside us.
inline constexpr std::chrono::seconds kRunStatesIdleTime{60};

// Frees the run states that the loaded model keeps for later songs (nothing when no model is
// loaded) and gives the freed memory back to the system. Runs on the job thread, between songs.
void release_run_states(Stems& stems);
// The run states of the loaded model that exist now (0 when no model is loaded).
std::size_t kept_run_states(Stems& stems);

// One job for the hash, as the thread runs it; every failure ends in the status "error" with
// its text. `models` finds the model file when none is loaded yet.
void run_stems_job(Stems& stems, engine::Engine& engine, std::string_view hash,
                   const ModelFinder& models = find_model);

// The thread body: jobs until every sender of the channel is gone. The run states are freed
// once no song has come for `idle` after the last one, and at once after a cancelled song.
void run_stems_jobs(engine::Receiver<std::string> jobs, std::shared_ptr<Stems> stems,
                    std::shared_ptr<engine::Engine> engine,
                    std::chrono::milliseconds idle = kRunStatesIdleTime);

// Start-up step: opens the stems job channel, puts its sending end in the stems part for
// stems_make and starts the detached thread "tamrix-stems". False when the thread could not start.
bool start_stems_thread(std::shared_ptr<Stems> stems, std::shared_ptr<engine::Engine> engine);

}  // namespace tamrix::stemjob
