// The stems thread keeps the network's run states from one song to the next, and frees them
// after a cancelled song or once no song has come for its idle time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "engine/song_store.hpp"
#include "fixture.hpp"
#include "platform/run_flags.hpp"
#include "signals/signals.hpp"
#include "stemjob/job.hpp"

namespace tamrix::test {
namespace {

using namespace std::chrono_literals;

// The test network behind a wrapper that notes the output buffer of every run: each run state
// has buffers of its own, so a buffer seen again is a run state used again. It can also raise
// the cancel flag from inside a run, as the exit handler would.
class NotingNetwork final : public stemjob::Network {
 public:
  explicit NotingNetwork(std::shared_ptr<const stemjob::Network> real) : real_(std::move(real)) {}

  std::expected<std::vector<std::span<const float>>, std::string> run(std::span<const float> wave,
                                                                      std::span<const float> spectrogram,
                                                                      unsigned threads) const override {
    auto out = real_->run(wave, spectrogram, threads);
    if (out && !out->empty()) {
      std::lock_guard hold(lock_);
      buffers_.insert((*out)[0].data());
    }
    if (cancel_in_run.load()) platform::stems_cancel.store(true);
    const std::size_t now = real_->run_states();
    std::size_t seen = peak_states.load();
    while (seen < now && !peak_states.compare_exchange_weak(seen, now)) {}
    return out;
  }
  void release_run_states() const override { real_->release_run_states(); }
  std::size_t run_states() const override { return real_->run_states(); }

  // The buffers seen since the last call.
  std::set<const float*> take_buffers() const {
    std::lock_guard hold(lock_);
    return std::exchange(buffers_, {});
  }

  mutable std::atomic<bool> cancel_in_run{false};
  mutable std::atomic<std::size_t> peak_states{0};  // the most run states seen during a run

 private:
  std::shared_ptr<const stemjob::Network> real_;
  mutable std::mutex lock_;
  mutable std::set<const float*> buffers_;
};

constexpr auto kSplitPatience = 120s;  // a split of a few seconds of audio on a loaded machine

class RunStates : public StemsFixture {
 protected:
  RunStates() {
    platform::stems_cancel.store(false);
    auto loaded = stemjob::load_model(std::filesystem::path(TAMRIX_TEST_MODELS) / "hybrid.onnx");
    EXPECT_TRUE(loaded.has_value()) << loaded.error();
    if (!loaded) return;
    network = std::make_shared<NotingNetwork>(loaded->network);
    stemjob::set_stem_model(
        *stems, std::make_shared<const stemjob::StemModel>(stemjob::StemModel{loaded->spectro, network}));
  }
  ~RunStates() override {
    tx.reset();
    if (body.joinable()) body.join();
    stemjob::set_stem_model(*stems, nullptr);
    platform::stems_cancel.store(false);
  }

  void start(std::chrono::milliseconds idle) {
    auto [sender, receiver] = engine::make_channel<std::string>();
    tx.emplace(std::move(sender));
    body = std::thread([rx = std::move(receiver), s = stems, e = engine, idle]() mutable {
      stemjob::run_stems_jobs(std::move(rx), s, e, idle);
    });
  }

  // Registers a song of the same generated audio under the hash (one window: one worker, on any
  // machine), queues its split and waits for its end; its final state and error.
  std::string split(const std::string& hash) {
    const signals::StereoSong song = signals::demo_song(5.0, 44100);
    const std::vector<signals::Samples> channels = {song.left, song.right};
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(signals::wav_pcm16(channels, 44100));
    engine::add_song(*engine, hash, "song.wav", bytes, "", 5.0, "");
    (void)tx->send(hash);
    const auto deadline = std::chrono::steady_clock::now() + kSplitPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& e : shell->events_named("stems")) {
        if (e.payload.at("hash") != hash) continue;
        const std::string state = e.payload.at("state").get<std::string>();
        if (state == "ready" || state == "error")
          return state + ": " + e.payload.at("error").get<std::string>();
      }
      std::this_thread::sleep_for(5ms);
    }
    return "(no end)";
  }

  // True once no run state is left, within the patience.
  bool released() const {
    const auto deadline = std::chrono::steady_clock::now() + kSplitPatience;
    while (stemjob::kept_run_states(*stems) != 0) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  std::vector<std::uint8_t> stems_of(const std::string& hash) const {
    return test_support::read_bytes(file_of(hash));
  }

  std::shared_ptr<NotingNetwork> network;
  std::optional<engine::Sender<std::string>> tx;
  std::thread body;
};

TEST_F(RunStates, KeptAcrossSongsAndFreedAfterACancelledOne) {
  ASSERT_NE(network, nullptr);
  start(10min);  // longer than the test: only the cancelled song frees them
  const std::string a = "0000000000420001", b = "0000000000420002", c = "0000000000420003",
                    d = "0000000000420004";
  ASSERT_EQ(split(a), "ready: ");
  const std::size_t states = stemjob::kept_run_states(*stems);
  EXPECT_EQ(states, 1u);
  const std::set<const float*> first = network->take_buffers();
  EXPECT_EQ(first.size(), 1u);

  ASSERT_EQ(split(b), "ready: ");
  EXPECT_EQ(stemjob::kept_run_states(*stems), states);
  const std::set<const float*> second = network->take_buffers();
  ASSERT_FALSE(second.empty());
  for (const float* buffer : second) EXPECT_TRUE(first.contains(buffer)) << "a run state made anew";
  EXPECT_EQ(stems_of(b), stems_of(a));

  network->cancel_in_run.store(true);
  EXPECT_EQ(split(c), "error: cancelled");
  network->cancel_in_run.store(false);
  EXPECT_TRUE(released());

  // The next song makes its run states again and gives the same stems.
  ASSERT_EQ(split(d), "ready: ");
  EXPECT_EQ(stemjob::kept_run_states(*stems), states);
  EXPECT_EQ(stems_of(d), stems_of(a));
}

TEST_F(RunStates, FreedAfterTheIdleTimeAndMadeAgainForTheNextSong) {
  ASSERT_NE(network, nullptr);
  start(50ms);
  const std::string a = "0000000000420011", b = "0000000000420012";
  ASSERT_EQ(split(a), "ready: ");
  EXPECT_EQ(network->peak_states.exchange(0), 1u);
  EXPECT_TRUE(released());

  ASSERT_EQ(split(b), "ready: ");
  EXPECT_EQ(network->peak_states.load(), 1u);
  EXPECT_TRUE(released());
  EXPECT_EQ(stems_of(b), stems_of(a));
}

}  // namespace
}  // namespace tamrix::test
