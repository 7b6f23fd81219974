#include "stemjob/job.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/memory.hpp"
#include "platform/run_flags.hpp"
#include "platform/threads.hpp"
#include "stemjob/stem_track.hpp"
#include "stems/drum_split.hpp"
#include "stems/resample.hpp"
#include "stems/resample_stream.hpp"
#include "stems/separate.hpp"
#include "stems/stems_format.hpp"
#include "stems/workers.hpp"
#include "storage/atomic_write.hpp"
#include "storage/files.hpp"

namespace tamrix::stemjob {
namespace {

constexpr unsigned kMaxStemThreads = 12;
constexpr double kGiB = static_cast<double>(1ull << 30);
// Stems-rate outputs a worker converts at a time once the separation has ended.
constexpr std::size_t kLowPieceOutputs = 1 << 16;

std::string errno_text(int err) { return storage::io_error_text(storage::IoError::from_errno(err)); }

double seconds_since(platform::SteadyTime start, platform::Clock& clock) {
  return std::chrono::duration<double>(clock.now() - start).count();
}

// What the job copies out of the song's entry while the table is locked.
struct SongSource {
  SongHash hash;  // the song's table key, which names its stems file
  std::string name;
  std::string mime;
  std::string path;
  std::shared_ptr<const std::vector<std::uint8_t>> audio;
};

std::optional<SongSource> find_song(engine::Engine& engine, std::string_view hash) {
  return engine.songs.with([&](engine::SongTable& songs) -> std::optional<SongSource> {
    auto it = songs.find(std::string(hash));
    if (it == songs.end()) return std::nullopt;
    return SongSource{it->first, it->second.doc.name, it->second.mime, it->second.doc.path, it->second.audio};
  });
}

std::expected<std::shared_ptr<const StemModel>, std::string> take_model(Stems& stems,
                                                                        const ModelFinder& models) {
  if (auto loaded = stem_model(stems)) return loaded;
  const std::optional<std::filesystem::path> path = models();
  if (!path) return std::unexpected(std::string(kMissingModel));
  auto model = load_model(*path);  // no lock held while loading
  if (!model) return std::unexpected(model.error());
  auto shared = std::make_shared<const StemModel>(std::move(*model));
  set_stem_model(stems, shared);
  return shared;
}

std::expected<void, std::string> split_and_store(Stems& stems, engine::Engine& engine, std::string_view hash,
                                                 const ModelFinder& models) {
  // The song and its audio bytes: those held in memory, else the file.
  const std::optional<SongSource> song = find_song(engine, hash);
  if (!song) return std::unexpected(std::string(kNoSuchSong));
  std::vector<std::uint8_t> bytes;
  if (song->audio) {
    bytes = *song->audio;
  } else {
    auto file = storage::read_file(song->path);
    if (!file) return std::unexpected(storage::io_error_text(file.error()));
    bytes.assign(file->begin(), file->end());
  }

  // 6: decoded, and brought to the separation rate beside the decoder.
  const auto t0 = engine.clock.now();
  const stems::SeparationSpread spread = stem_spread();
  const unsigned workers = spread.workers;
  std::optional<std::string> hint = decode::ext_hint(song->name);
  if (!hint) hint = decode::ext_hint(song->mime);
  auto audio = decode_at_separation_rate(
      std::move(bytes), hint ? std::optional<std::string_view>(*hint) : std::nullopt, spread.cores);
  if (!audio) return std::unexpected(audio.error());

  // 7-11.
  auto model = take_model(stems, models);
  if (!model) return std::unexpected(model.error());
  StemsProgress progress(stems, engine, std::string(hash), engine.clock);
  auto tracks = split_song(
      **model, *audio, spread, [&progress](float f) { stems_progress(progress, f); }, platform::stems_cancel,
      nullptr, engine.clock);
  if (!tracks) return std::unexpected(tracks.error());

  // 12-15.
  std::vector<stems::StemTrack> named;
  for (std::size_t i = 0; i < kStemNames.size(); ++i)
    named.push_back({std::string(kStemNames[i]), (*tracks)[i]});
  const std::vector<std::uint8_t> file = stems::stems_bytes(kStemsRate, named, spread.cores);
  if (auto written = write_stems_file(stems_path(engine.data_dir, song->hash), file); !written)
    return written;

  // 16.
  const double audio_seconds =
      audio->rate == 0 ? 0.0 : static_cast<double>(audio->left.size()) / static_cast<double>(audio->rate);
  std::fprintf(stderr, "[Tamrix] stems of %.*s: %.1f s of audio in %.1f s (%u threads)\n",
               static_cast<int>(hash.size()), hash.data(), audio_seconds, seconds_since(t0, engine.clock),
               workers);
  // 17.
  prune_stems(engine.data_dir, hash);
  return {};
}

struct StemFileEntry {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  std::uint64_t size = 0;
  std::filesystem::path path;
};

}  // namespace

std::expected<void, std::string> write_stems_file(const std::filesystem::path& target,
                                                  std::span<const std::uint8_t> bytes) {
  // Written directly under the fixed "<hash>.stm.tmp" name, outside the write lock: the file
  // is large and only this job writes it.
  auto written = storage::write_file(target, bytes, storage::WriteOptions{.temp = storage::TempName::fixed});
  if (written) return {};
  // A write that took no bytes reads as an input/output error here.
  if (written.error().kind == storage::IoError::Kind::write_zero) return std::unexpected(errno_text(EIO));
  return std::unexpected(storage::io_error_text(written.error()));
}

void qos_utility_hook() { platform::set_this_thread_class(platform::ThreadClass::bulk); }

namespace {

// The class the stems workers start in: the starting thread's, until the stems job thread runs.
std::atomic<platform::ThreadClass> worker_class{platform::ThreadClass::inherited};

}  // namespace

void use_program_threads() {
  static std::once_flag once;
  std::call_once(once, [] {
    (void)stems::set_task_runner([](std::size_t count, const std::function<void(std::size_t)>& task) {
      platform::run_on_threads(kStemsThreadName, worker_class.load(std::memory_order_relaxed), count, task);
    });
  });
}

float separation_progress(float fraction) { return fraction * 0.84f + 0.04f; }

namespace {

// The decoder's sink that hands each chunk to the resampling as it comes: the first two
// channels, with the values that are not finite made 0 as decode::decode_stereo_bytes does.
class InflowSink final : public decode::Sink {
 public:
  explicit InflowSink(stems::ResampleInflow& inflow) : inflow_(inflow) {}
  void start(std::uint32_t rate) override { inflow_.start(rate); }
  void reserve(std::size_t frames) override { inflow_.reserve(frames); }
  void push(std::span<const float> values, std::size_t channels) override {
    const std::size_t frames = values.size() / std::max<std::size_t>(channels, 1);
    if (frames == 0) return;
    const stems::StereoRoom room = inflow_.append(frames);
    decode::split_stereo(values, channels, room.left.data(), room.right.data());
    for (const std::span<float> side : {room.left, room.right})
      for (float& v : side)
        if (!std::isfinite(v)) v = 0.0f;
    inflow_.commit();
  }

 private:
  stems::ResampleInflow& inflow_;
};

}  // namespace

std::expected<decode::StereoAudio, std::string> decode_at_separation_rate(
    std::vector<std::uint8_t> bytes, std::optional<std::string_view> hint, unsigned cores) {
  use_program_threads();
  auto song =
      stems::resample_arriving(kSeparationRate, std::max(cores, 1u),
                               [&](stems::ResampleInflow& inflow) -> std::expected<void, std::string> {
                                 // The file's bytes go once decoded, before the rest of the conversion.
                                 decode::ByteSource source{std::move(bytes)};
                                 InflowSink sink(inflow);
                                 auto rate = decode::decode_into(source, hint, sink);
                                 if (!rate) return std::unexpected(std::move(rate.error()));
                                 return {};
                               });
  if (!song) return std::unexpected(std::move(song.error()));
  if (song->input_frames == 0) return std::unexpected(std::string("empty audio"));
  return decode::StereoAudio{std::move(song->left), std::move(song->right), kSeparationRate};
}

std::expected<StemTracks, std::string> split_song(const StemModel& model, const decode::StereoAudio& audio,
                                                  const stems::SeparationSpread& spread,
                                                  const SplitProgress& progress,
                                                  const std::atomic<bool>& cancel, SplitTimes* times,
                                                  platform::Clock& clock) {
  use_program_threads();
  const unsigned cores = std::max(spread.cores, 1u);
  const auto report = [&](float f) {
    if (progress) progress(f);
  };
  SplitTimes took;
  auto stage = clock.now();
  const auto lap = [&stage, &clock] {
    const double s = seconds_since(stage, clock);
    stage = clock.now();
    return s;
  };
  // The song at the separation's rate: the decoded channels themselves when they are at it.
  std::vector<float> left, right;
  std::span<const float> song_left = audio.left;
  std::span<const float> song_right = audio.right;
  if (audio.rate != kSeparationRate) {
    const std::span<const float> channels[2] = {audio.left, audio.right};
    auto up = stems::resample_all(channels, audio.rate, kSeparationRate, cores);
    if (!up) return std::unexpected(up.error());
    left = std::move((*up)[0]);
    right = std::move((*up)[1]);
    song_left = left;
    song_right = right;
  }
  took.resample_in = lap();
  report(0.04f);

  // drums, bass, other, vocals at the stems rate: the start of the song while the later windows
  // still run, on the task the separation gives its finished start, then the rest spread over
  // the cores, all four at once. Every output sample is the same whichever way it is made.
  auto down = stems::Resampler::make(kSeparationRate, kStemsRate);
  if (!down) return std::unexpected(down.error());
  const std::size_t n = std::min(song_left.size(), song_right.size());
  const std::size_t low_length = n == 0 ? 0 : down->output_length(n);
  // Made by the first conversion of the start beside the windows, else once they have ended,
  // not before the first window: tens of megabytes of fresh memory to touch on one thread.
  std::vector<std::vector<float>> low(stems::kSources);
  const auto make_low = [&low, low_length] {
    if (low[0].size() != low_length)
      for (std::vector<float>& source : low) source.assign(low_length, 0.0f);
  };
  std::size_t low_done = 0;
  const stems::SeparationPrefix convert_start = [&](const stems::SeparatedSources& high, std::size_t ready) {
    make_low();
    const std::size_t upto = down->outputs_before(ready, n);
    for (std::size_t c = 0; c < stems::kSources && low_done < upto; ++c)
      down->convert(high[c], low_done, upto, low[c].data() + low_done);
    low_done = std::max(low_done, upto);
  };
  auto sources = stems::separate(
      song_left, song_right, spread, model_callable(model), [&](float f) { report(separation_progress(f)); },
      cancel, convert_start);
  if (!sources) return std::unexpected(sources.error());
  left = {};
  right = {};
  make_low();
  took.windows = lap();

  const std::size_t rest = low_length - low_done;
  stems::run_pieces(rest * stems::kSources, cores, kLowPieceOutputs, [&](std::size_t begin, std::size_t end) {
    for (std::size_t c = 0; c < stems::kSources; ++c) {
      const std::size_t lo = std::max(begin, c * rest);
      const std::size_t hi = std::min(end, (c + 1) * rest);
      if (lo < hi)
        down->convert((*sources)[c], low_done + lo - c * rest, low_done + hi - c * rest,
                      low[c].data() + low_done + (lo - c * rest));
    }
  });
  *sources = {};
  took.resample_out = lap();
  report(0.91f);
  if (cancel.load(std::memory_order_acquire)) return std::unexpected(std::string(kCancelled));

  stems::DrumTracks drums = stems::split_drums(low[0], kStemsRate, cores);
  took.drum_split = lap();
  report(0.98f);
  if (times) *times = took;
  return StemTracks{std::move(drums.kick), std::move(drums.snare), std::move(drums.hat),
                    std::move(low[1]),     std::move(low[3]),      std::move(low[2])};
}

unsigned stem_threads_for(unsigned cores, std::optional<std::uint64_t> memory) {
  const unsigned c = cores <= 2 ? 1 : cores - 1;
  if (!memory) return std::min(c, 2u);
  // One separation worker for each 2.4 GiB (its windows, the network's buffers, its share of
  // the song), divided in this order so that 24 GiB gives 10.
  const double d = std::floor(static_cast<double>(*memory) / kGiB / 3.0 / 0.8);
  const unsigned by_memory = d < 1.0 ? 1u : static_cast<unsigned>(std::min(d, 1e6));
  return std::min({by_memory, c, kMaxStemThreads});
}

unsigned stem_threads() { return stem_spread().workers; }

// The worker count bounds the memory: each worker holds one run state of the network (about
// 1.6 GB with the full network), kept within the 2.4 GiB per worker above. The processors the
// memory or the cap of 12 leaves without a worker are not left idle: they become threads of
// the workers' runs, which cost no further run state (only a larger scratchpad, and one shared
// copy of reordered weights for each thread count the runs use, of which a song uses at most
// two). Windows side by side use the processors better than threads within one window, so the
// worker count is as large as the memory allows and the threads take what is left; a song whose
// windows would leave a last round short of workers may run on fewer (stems::separation_rounds).
stems::SeparationSpread stem_spread_for(unsigned cores, std::optional<std::uint64_t> memory) {
  cores = std::max(cores, 1u);
  return {stem_threads_for(cores, memory), cores <= 2 ? 1 : cores - 1};
}

stems::SeparationSpread stem_spread() {
  return stem_spread_for(platform::available_cores(), platform::physical_memory_bytes());
}

void prune_stems(const std::filesystem::path& data_dir, std::string_view keep, std::uint64_t limit) {
  std::error_code ec;
  std::filesystem::directory_iterator it(data_dir / storage::stems_folder_name, ec);
  if (ec) return;
  std::vector<StemFileEntry> entries;
  std::uint64_t total = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::filesystem::path& path = it->path();
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.compare(dot + 1, std::string::npos, "stm") != 0)
      continue;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) continue;
    entries.push_back({static_cast<std::int64_t>(info.st_mtim.tv_sec),
                       static_cast<std::int64_t>(info.st_mtim.tv_nsec),
                       static_cast<std::uint64_t>(info.st_size), path});
    total += static_cast<std::uint64_t>(info.st_size);
  }
  std::stable_sort(entries.begin(), entries.end(), [](const StemFileEntry& a, const StemFileEntry& b) {
    return a.seconds != b.seconds ? a.seconds < b.seconds : a.nanoseconds < b.nanoseconds;
  });
  for (const StemFileEntry& e : entries) {
    if (total <= limit) break;
    if (e.path.stem().string() == keep) continue;
    if (std::filesystem::remove(e.path, ec) && !ec) total -= e.size;
  }
}

std::shared_ptr<const StemModel> stem_model(Stems& stems) { return stems.model.copy(); }

void set_stem_model(Stems& stems, std::shared_ptr<const StemModel> model) {
  stems.model.set(std::move(model));
}

void run_stems_job(Stems& stems, engine::Engine& engine, std::string_view hash, const ModelFinder& models) {
  try {
    platform::stems_cancel.store(false, std::memory_order_release);
    if (stems_file_ready(engine.data_dir, hash)) {
      set_stems_status(stems, engine, hash, StemsState::ready, "", 1.0f);
      engine::submit_job(engine, engine::ApplyStemsJob{std::string(hash)});
      return;
    }
    set_stems_status(stems, engine, hash, StemsState::working, "", 0.01f);
    if (auto done = split_and_store(stems, engine, hash, models); !done) {
      set_stems_status(stems, engine, hash, StemsState::error, done.error(), 0.0f);
      return;
    }
    set_stems_status(stems, engine, hash, StemsState::ready, "", 1.0f);
    engine::submit_job(engine, engine::ApplyStemsJob{std::string(hash)});
  } catch (...) {
    // The fault's own text says what went wrong, in the job's error and its status.
    try {
      set_stems_status(stems, engine, hash, StemsState::error, stems::fault_text(std::current_exception()),
                       0.0f);
    } catch (...) {
      try {
        set_stems_status(stems, engine, hash, StemsState::error, kInternalError, 0.0f);
      } catch (...) {}
    }
  }
}

void release_run_states(Stems& stems) {
  if (const std::shared_ptr<const StemModel> model = stem_model(stems); model && model->network)
    model->network->release_run_states();
  platform::return_freed_memory();
}

std::size_t kept_run_states(Stems& stems) {
  const std::shared_ptr<const StemModel> model = stem_model(stems);
  return model && model->network ? model->network->run_states() : 0;
}

void run_stems_jobs(engine::Receiver<std::string> jobs, std::shared_ptr<Stems> stems,
                    std::shared_ptr<engine::Engine> engine, std::chrono::milliseconds idle) {
  worker_class.store(platform::ThreadClass::bulk, std::memory_order_relaxed);
  use_program_threads();
  qos_utility_hook();
  for (;;) {
    // While run states are kept, the wait for the next song is bounded by the idle time.
    const bool kept = kept_run_states(*stems) > 0;
    std::optional<std::string> hash = kept ? jobs.recv_for(idle) : jobs.recv();
    if (!hash) {
      if (!kept || jobs.closed()) return;
      release_run_states(*stems);
      continue;
    }
    run_stems_job(*stems, *engine, *hash);
    if (platform::stems_cancel.load(std::memory_order_acquire)) release_run_states(*stems);
  }
}

bool start_stems_thread(std::shared_ptr<Stems> stems, std::shared_ptr<engine::Engine> engine) {
  auto [sender, receiver] = engine::make_channel<std::string>();
  if (!platform::start_thread(kStemsThreadName, platform::ThreadClass::inherited,
                              [jobs = std::move(receiver), stems, engine = std::move(engine)]() mutable {
                                run_stems_jobs(std::move(jobs), stems, std::move(engine));
                              }))
    return false;  // no sending end: stems_make leaves the song "queued"
  set_stems_job_sender(*stems, std::move(sender));
  return true;
}

}  // namespace tamrix::stemjob
