/*
 * Runs the stems job on generated songs with a scripted network in place of a real model, and
 * judges it by what it leaves behind. These traces are the "stems" events on the headless shell,
 * the stems file in the data directory and the apply-stems jobs on the engine's channel. A test
 * registers a song, sets a model or leaves that to the finder, runs the job and then reads the
 * traces. The cancel flag is shared by the whole process, so the test that sets it also clears it.
 * The choice of thread count and the pruning of old stems files are checked on their own.
 */
#include "stemjob/job.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "engine/song_store.hpp"
#include "fixture.hpp"
#include "platform/run_flags.hpp"
#include "scripted_network.hpp"
#include "signals/signals.hpp"
#include "stems/resample.hpp"

namespace tamrix::test {
namespace {

using Outputs = ScriptedNetwork::Outputs;
using Result = std::expected<Outputs, std::string>;

// What one "stems" event said, without the hash it was filtered by.
struct Seen {
  std::string state;
  float progress;
  std::string error;
};

class StemsJob : public StemsFixture {
 protected:
  // With no model set, a job has to ask its finder; a scripted model set by a test is used
  // instead, even when the finder finds nothing.
  StemsJob() { stemjob::set_stem_model(*stems, nullptr); }
  ~StemsJob() override { stemjob::set_stem_model(*stems, nullptr); }

  // A generated stereo song registered with its bytes in memory.
  void add_song(const std::string& hash, double seconds, std::uint32_t rate) {
    const signals::StereoSong song = signals::demo_song(seconds, rate);
    const std::vector<signals::Samples> channels = {song.left, song.right};
    // The song store gets the bytes and an empty path, so the job needs no audio file on disk.
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(signals::wav_pcm16(channels, rate));
    engine::add_song(*engine, hash, "song.wav", bytes, "", seconds, "");
  }
  // Here the store gets a path and no bytes, so the job itself must read the file. The path need
  // not exist, which is how the unreadable case is arranged.
  void add_file_song(const std::string& hash, const std::filesystem::path& path) {
    engine::add_song(*engine, hash, "song.wav", nullptr, "", 1.0, path.string());
  }

  // Keeps the order in which the events were sent, which the progress checks rely on.
  std::vector<Seen> events(const std::string& hash) const {
    std::vector<Seen> out;
    for (const auto& e : shell->events_named("stems")) {
      if (e.payload.at("hash") != hash) continue;
      out.push_back({e.payload.at("state").get<std::string>(), e.payload.at("progress").get<float>(),
                     e.payload.at("error").get<std::string>()});
    }
    return out;
  }
  // State and error joined by a colon and a space, so a success reads "ready: " with nothing after
  // it.
  std::string last_error(const std::string& hash) const {
    const auto seen = events(hash);
    return seen.empty() ? "(no event)" : seen.back().state + ": " + seen.back().error;
  }
  // The apply-stems jobs queued since the channel was opened.
  std::vector<std::string> applied() {
    // Receiving empties the channel, so a second call gives only what was queued after the first.
    // Jobs of other kinds are dropped on the way. open_jobs() must have run before, or the
    // optional holds no receiver.
    std::vector<std::string> out;
    while (auto job = jobs->try_recv())
      if (auto* apply = std::get_if<engine::ApplyStemsJob>(&*job)) out.push_back(apply->hash);
    return out;
  }
  // Called before the job runs, so that the refinement it queues is there to be received.
  void open_jobs() { jobs.emplace(engine::open_job_channel(*engine)); }

  std::optional<engine::Receiver<engine::AnalysisJob>> jobs;
};

std::shared_ptr<ScriptedNetwork> silent_network() {
  return std::make_shared<ScriptedNetwork>([](auto, auto) -> Result { return silent_outputs(); });
}

TEST_F(StemsJob, SplitsASongIntoSixTracksAndQueuesTheRefinement) {
  const std::string h = "00000000000d0001";
  add_song(h, 2.0, 48000);  // resampled to 44,100 Hz first
  open_jobs();
  // Source s answers s x 0.01 + 0.001 x the left input, so every stem but the drums' parts differs.
  auto network = std::make_shared<ScriptedNetwork>([](std::span<const float> wave, auto) -> Result {
    // The second output holds four sources one after another, each with its left and then its
    // right segment. With K samples a segment, source 1 begins at 2K and its right side at 3K. The
    // modulo makes both sides read the left input.
    Outputs o = silent_outputs();
    for (std::size_t s = 0; s < 4; ++s)
      for (std::size_t t = 0; t < 2 * stems::kSegmentSamples; ++t)
        o[1][2 * s * stems::kSegmentSamples + t] =
            0.01f * static_cast<float>(s) + 0.001f * wave[t % stems::kSegmentSamples];
    return o;
  });
  stemjob::set_stem_model(*stems, scripted_model(network));
  // The finder finds nothing, so the split can only succeed with the model set above.
  stemjob::run_stems_job(*stems, *engine, h, kNoModel);

  ASSERT_EQ(last_error(h), "ready: ");
  const auto seen = events(h);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.front().state, "working");
  EXPECT_FLOAT_EQ(seen.front().progress, 0.01f);
  // The loop leaves out the last event, which is "ready" and not "working"; in between, progress
  // may stand still but not fall.
  for (std::size_t i = 1; i + 1 < seen.size(); ++i) {
    EXPECT_EQ(seen[i].state, "working");
    EXPECT_GE(seen[i].progress, seen[i - 1].progress);
  }
  EXPECT_FLOAT_EQ(seen.back().progress, 1.0f);
  EXPECT_EQ(network->runs.load(), 1);
  EXPECT_EQ(applied(), std::vector<std::string>{h});

  // 2 s at 48 kHz -> 44,100 Hz -> 22,050 Hz.
  const std::size_t at_44k = stems::resample(std::vector<float>(96000), 48000, 44100)->size();
  // The expected length comes from the same two resamplings run on zeros, so any rounding at each
  // stage is included. It is about 96000, then 88200, then 44100 samples.
  const std::size_t frames = stems::resample(std::vector<float>(at_44k), 44100, 22050)->size();
  const auto bytes = test_support::read_bytes(file_of(h));
  const auto header = stems::stems_header(bytes, bytes.size());
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->rate, 22050u);
  EXPECT_EQ(header->frames, frames);
  ASSERT_EQ(header->entries.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(header->entries[i].name, stemjob::kStemNames[i]);
    // Entry ranges are in bytes, and a sample takes two.
    EXPECT_EQ(header->entries[i].end - header->entries[i].start, 2u * frames);
  }
  EXPECT_FALSE(std::filesystem::exists(file_of(h).string() + ".tmp"));
  // The sources are named by the network's order: bass (1), other (2) and vocals (3) stand
  // one step of 0.01 x the song's spread apart.
  auto bass = stemjob::read_stem_samples(data_dir(), h, "bass");
  auto other = stemjob::read_stem_samples(data_dir(), h, "other");
  auto vocals = stemjob::read_stem_samples(data_dir(), h, "vocals");
  ASSERT_TRUE(bass && other && vocals);
  const std::size_t mid = frames / 2;
  // The part taken from the input is equal in every source and cancels in the difference, leaving
  // the 0.01 step times the song's spread. Stored samples resolve 1/32768, about 3e-5, so the
  // tolerance of 1e-4 allows for rounding in both differences.
  const float step = other->samples[mid] - bass->samples[mid];
  EXPECT_GT(step, 1e-4f);
  EXPECT_NEAR(vocals->samples[mid] - other->samples[mid], step, 1e-4);

  // Asked again: the file is there, so nothing is split and the refinement is queued again.
  stemjob::run_stems_job(*stems, *engine, h, kNoModel);
  // The count stays at one from the first split. The earlier applied() call emptied the channel,
  // so the hash seen next was queued by this second run.
  EXPECT_EQ(network->runs.load(), 1);
  EXPECT_EQ(applied(), std::vector<std::string>{h});
}

TEST_F(StemsJob, AnExistingFileIsReadyWithoutTheModelAndADamagedOneIsSplitAgain) {
  // This hash is never registered as a song: a whole stems file is enough for "ready", without
  // audio or model.
  const std::string h = "00000000000d0002";
  write_stems(h, stems_file(22050, {{"kick", {0.1f}}}));
  open_jobs();
  // Counts how often the job asks for a model, which tells whether it got past the check of the
  // existing file.
  int finds = 0;
  const stemjob::ModelFinder counting = [&] {
    ++finds;
    return std::optional<std::filesystem::path>();
  };
  stemjob::run_stems_job(*stems, *engine, h, counting);
  ASSERT_EQ(events(h).size(), 1u);
  EXPECT_EQ(last_error(h), "ready: ");
  EXPECT_EQ(finds, 0);
  EXPECT_EQ(applied(), std::vector<std::string>{h});

  // Cut inside its data block, the header check rejects it: the song is split again.
  const std::string d = "00000000000d0003";
  auto damaged = stems_file(22050, {{"kick", std::vector<float>(100, 0.1f)}});
  // One hundred 16-bit samples take 200 bytes; with 10 cut off, the header promises more than the
  // file holds.
  damaged.resize(damaged.size() - 10);
  write_stems(d, damaged);
  add_song(d, 0.5, 44100);
  stemjob::run_stems_job(*stems, *engine, d, counting);
  // The missing model's error proves that the damaged file was not accepted, and the finder's
  // first call agrees.
  EXPECT_EQ(last_error(d), "error: " + std::string(stemjob::kMissingModel));
  EXPECT_EQ(finds, 1);
}

TEST_F(StemsJob, EveryFailureEndsInItsErrorText) {
  const std::filesystem::path garbage = tmp.path() / "garbage.wav";
  test_support::write_file(garbage, std::string("this is not audio at all"));
  // The expected text is taken from the decoder itself, so the case follows any change of its
  // wording.
  const auto decode_error = decode::decode_stereo_bytes(test_support::read_bytes(garbage), "wav").error();
  std::error_code ec;

  // The cases run in the order listed and share one data directory, so what one leaves on disk is
  // there for the next.
  struct Case {
    const char* name;
    std::function<void(const std::string& hash)> arrange;
    std::string error;  // the whole text, or its start when it ends in '*'
  };
  const std::vector<Case> cases = {
      {"unknown song", [](const std::string&) {}, std::string(stemjob::kNoSuchSong)},
      {"unreadable audio file", [&](const std::string& h) { add_file_song(h, tmp.path() / "gone.wav"); },
       "No such file or directory*"},
      {"undecodable audio", [&](const std::string& h) { add_file_song(h, garbage); }, decode_error},
      {"no model file", [&](const std::string& h) { add_song(h, 0.5, 44100); },
       std::string(stemjob::kMissingModel)},
      {"model that cannot be loaded",
       [&](const std::string& h) {
         // The song itself is good, so the failure can only come from the garbage file that the
         // finder below hands out for this case.
         add_song(h, 0.5, 44100);
         stemjob::set_stem_model(*stems, nullptr);
       },
       "model " + garbage.string() + ": *"},
      {"network fails",
       [&](const std::string& h) {
         add_song(h, 0.5, 44100);
         // The network returns its failure as a value, and the job puts "model run: " in front of
         // it.
         stemjob::set_stem_model(
             *stems, scripted_model(std::make_shared<ScriptedNetwork>(
                         [](auto, auto) -> Result { return std::unexpected(std::string("no memory")); })));
       },
       "model run: no memory"},
      {"network breaks",
       [&](const std::string& h) {
         add_song(h, 0.5, 44100);
         // An exception from the network must not leave the job: it becomes an error event that
         // carries the exception's text.
         stemjob::set_stem_model(*stems, scripted_model(std::make_shared<ScriptedNetwork>(
                                             [](auto, auto) -> Result { throw std::runtime_error("bad"); })));
       },
       std::string(stemjob::kInternalError) + ": bad"},
      {"wrong output sizes",
       [&](const std::string& h) {
         add_song(h, 0.5, 44100);
         stemjob::set_stem_model(*stems,
                                 scripted_model(std::make_shared<ScriptedNetwork>([](auto, auto) -> Result {
                                   // Two outputs of one value each, which are the two sizes named
                                   // in the expected text.
                                   return Outputs{{1.0f}, {2.0f}};
                                 })));
       },
       "model: unexpected output sizes 1 1"},
      {"cancelled by the exit handler",
       [&](const std::string& h) {
         add_song(h, 0.5, 44100);
         stemjob::set_stem_model(*stems,
                                 scripted_model(std::make_shared<ScriptedNetwork>([](auto, auto) -> Result {
                                   // The flag goes up while the network runs, and the run itself
                                   // succeeds, so the job has to notice the flag afterwards. It
                                   // stays set for the cases that follow, which must still end in
                                   // their own errors and not as cancelled.
                                   platform::stems_cancel.store(true);
                                   return silent_outputs();
                                 })));
       },
       std::string(stemjob::kCancelled)},
      {"stems folder is a file",
       [&](const std::string& h) {
         add_song(h, 0.5, 44100);
         stemjob::set_stem_model(*stems, scripted_model(silent_network()));
         std::filesystem::create_directories(data_dir(), ec);
         // With a plain file where the folder belongs, no path below it can be created.
         test_support::write_file(data_dir() / "stems", std::string("x"));
       },
       "Not a directory*"},
      {"temporary name taken by a folder",
       [&](const std::string& h) {
         // Removes the plain file left by the case before; otherwise this case and the next would
         // also end in "Not a directory".
         std::filesystem::remove(data_dir() / "stems", ec);
         add_song(h, 0.5, 44100);
         stemjob::set_stem_model(*stems, scripted_model(silent_network()));
         // A folder cannot be opened for writing, so the write fails at the temporary file.
         std::filesystem::create_directories(file_of(h).string() + ".tmp", ec);
       },
       "Is a directory*"},
      {"final name taken by a folder",
       [&](const std::string& h) {
         add_song(h, 0.5, 44100);
         stemjob::set_stem_model(*stems, scripted_model(silent_network()));
         // The temporary name is free this time, but a file cannot be renamed over a folder. The
         // folder inside keeps the target from being empty.
         std::filesystem::create_directories(file_of(h) / "inside", ec);
       },
       "Is a directory*"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Twelve digits, one for the case and three zeros make the 16 of a hash: the first case is
    // 00000000000e0000. One hex digit leaves room for 16 cases.
    const std::string h = "00000000000e" + std::string(1, "0123456789abcdef"[n++]) + "000";
    // Drops the scripted network of the case before, which would otherwise answer in cases that
    // expect the finder to be asked.
    stemjob::set_stem_model(*stems, nullptr);
    c.arrange(h);
    const stemjob::ModelFinder finder = [&]() -> std::optional<std::filesystem::path> {
      if (std::string(c.name) == "model that cannot be loaded") return garbage;
      return std::nullopt;
    };
    stemjob::run_stems_job(*stems, *engine, h, finder);
    const auto seen = events(h);
    ASSERT_FALSE(seen.empty()) << c.name;
    EXPECT_EQ(seen.front().state, "working") << c.name;
    EXPECT_EQ(seen.back().state, "error") << c.name;
    // An error puts progress back to 0, however far the job had come.
    EXPECT_EQ(seen.back().progress, 0.0f) << c.name;
    // System error texts may go on after the part that is known here, so a trailing '*' asks only
    // for the beginning to match.
    if (c.error.ends_with('*'))
      EXPECT_TRUE(seen.back().error.starts_with(c.error.substr(0, c.error.size() - 1)))
          << c.name << ": " << seen.back().error;
    else
      EXPECT_EQ(seen.back().error, c.error) << c.name;
    if (std::string(c.name) == "model that cannot be loaded") {
      // A failed load must not leave a model behind for later jobs.
      EXPECT_EQ(stemjob::stem_model(*stems), nullptr);
    }
  }
  // Later tests in this process would otherwise start with the cancel flag set.
  platform::stems_cancel.store(false);
}

TEST_F(StemsJob, TheThreadServesJobsInOrderOnLoweredWorkersAndEndsWithItsChannel) {
  const std::string a = "00000000000d0011", b = "00000000000d0012";
  add_song(a, 0.5, 44100);
  add_song(b, 0.5, 44100);
  // Atomic, because the network runs on other threads than the one that reads the counts.
  std::atomic<int> idle{0}, niced{0}, runs{0};
  stemjob::set_stem_model(*stems, scripted_model(std::make_shared<ScriptedNetwork>([&](auto, auto) -> Result {
    ++runs;
    // Both values are read inside the network call, so they describe the thread that does the
    // heavy work. On Linux the nice value belongs to a single thread, hence the thread id; 19 is
    // the lowest priority.
    if (::sched_getscheduler(0) == SCHED_IDLE) ++idle;
    if (::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))) == 19) ++niced;
    return silent_outputs();
  })));
  auto [tx, rx] = engine::make_channel<std::string>();
  // The receiver is moved into the thread, and moving it on from the capture needs a mutable
  // lambda. The thread holds its own shares of the stems and the engine.
  std::thread body([rx = std::move(rx), s = stems, e = engine]() mutable {
    stemjob::run_stems_jobs(std::move(rx), s, e);
  });
  (void)tx.send(a);
  (void)tx.send(b);
  { auto drop = std::move(tx); }  // the last sender gone: the thread ends after the queued jobs
  // With a sender still alive this join would not return, as the loop would go on waiting for
  // jobs.
  body.join();
  EXPECT_EQ(last_error(a), "ready: ");
  EXPECT_EQ(last_error(b), "ready: ");
  EXPECT_EQ(runs.load(), 2);
  EXPECT_EQ(idle.load(), 2);
  EXPECT_EQ(niced.load(), 2);
  // a finished before b started
  const auto all = shell->events_named("stems");
  // Positions in the one event list shared by both songs. Zero also means "not found" for b, so if
  // b never reported "working", the comparison below fails.
  std::size_t a_ready = 0, b_working = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].payload.at("hash") == a && all[i].payload.at("state") == "ready") a_ready = i;
    if (all[i].payload.at("hash") == b && all[i].payload.at("state") == "working" && b_working == 0)
      b_working = i;
  }
  EXPECT_LT(a_ready, b_working);
}

TEST(StemThreads, ProcessorsAndMemory) {
  struct Case {
    unsigned cores;
    std::optional<std::uint64_t> memory;
    unsigned want;
  };
  constexpr std::uint64_t GiB = 1ull << 30;
  // With ample memory, 8 cores give 6 threads and 16 give 12. Memory can be the tighter bound: 64
  // cores with 24 GiB get 10, and 8 cores with 4 GiB get 1. When the memory is unknown, 8 cores
  // get only 2, and no case goes below 1.
  for (const Case c : {Case{8, 16 * GiB, 6}, Case{16, 128 * GiB, 12}, Case{2, 64 * GiB, 1},
                       Case{1, 64 * GiB, 1}, Case{8, 4 * GiB, 1}, Case{8, GiB / 2, 1},
                       Case{8, std::nullopt, 2}, Case{2, std::nullopt, 1}, Case{64, 24 * GiB, 10}}) {
    EXPECT_EQ(stemjob::stem_threads_for(c.cores, c.memory), c.want) << c.cores;
  }
  // The machine running the test is unknown, so only the bounds can be checked.
  const unsigned here = stemjob::stem_threads();
  EXPECT_GE(here, 1u);
  EXPECT_LE(here, 12u);
  // The separation fills 0.04 to 0.88 of the job's progress, leaving room for the steps before and
  // after it.
  EXPECT_FLOAT_EQ(stemjob::separation_progress(0.0f), 0.04f);
  EXPECT_FLOAT_EQ(stemjob::separation_progress(1.0f), 0.88f);
}

class PruneStems : public StemsFixture {
 protected:
  // Size and modification time are what pruning decides by; the content does not matter.
  void file(const std::string& name, std::size_t size, long long mtime) {
    const auto path = data_dir() / "stems" / name;
    test_support::write_file(path, std::string(size, 'x'));
    test_support::set_mtime(path, mtime);
  }
  // A set, because a directory is listed in no fixed order.
  std::set<std::string> left() const {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(data_dir() / "stems"))
      out.insert(e.path().filename().string());
    return out;
  }
};

// The four counted files make 400 bytes. At limit 399, removing "a" leaves 300 and is enough; at
// 150, "a", "b" and "d" go in turn, leaving 100. At 10 the same three go, and the current song
// stays although it alone exceeds the limit.
TEST_F(PruneStems, OldestFirstDownToTheLimitKeepingTheCurrentSong) {
  struct Case {
    const char* name;
    std::uint64_t limit;
    std::set<std::string> want;
  };
  // sizes 100 each; the current song "c" is the oldest.
  for (const Case& c : {Case{"at the limit", 400, {"c.stm", "a.stm", "b.stm", "d.stm", ".stm", "x.stm.tmp"}},
                        Case{"one byte over", 399, {"c.stm", "b.stm", "d.stm", ".stm", "x.stm.tmp"}},
                        Case{"far over", 150, {"c.stm", ".stm", "x.stm.tmp"}},
                        Case{"current alone too big", 10, {"c.stm", ".stm", "x.stm.tmp"}}}) {
    std::filesystem::remove_all(data_dir() / "stems");
    file("c.stm", 100, 1000);
    file("a.stm", 100, 2000);
    file("b.stm", 100, 3000);
    file("d.stm", 100, 4000);
    // These two are the oldest and by far the largest: if they counted, every limit would be
    // exceeded, and if they could be deleted, they would go first.
    file(".stm", 5000, 1);       // no extension: neither counted nor deleted
    file("x.stm.tmp", 5000, 1);  // a temporary file
    stemjob::prune_stems(data_dir(), "c", c.limit);
    EXPECT_EQ(left(), c.want) << c.name;
  }
  stemjob::prune_stems(tmp.path() / "nowhere", "c");  // no folder: nothing happens
}

}  // namespace
}  // namespace tamrix::test
