#include "stemjob/model.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

#include "scripted_network.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace tamrix::test {
namespace {

using stems::kSegmentSamples;
using stems::kSpecBlock;
using stems::kSpecValues;

std::vector<float> tone(double step, double phase) {
  std::vector<float> x(kSegmentSamples);
  for (std::size_t t = 0; t < x.size(); ++t)
    x[t] = static_cast<float>(0.5 * std::sin(step * static_cast<double>(t) + phase));
  return x;
}

TEST(RunModel, SpectralBranchIsInvertedIntoEachSourceAndChannel) {
  const std::vector<float> left = tone(0.01, 0.0);
  const std::vector<float> right = tone(0.037, 1.0);
  // Source s answers (s + 1) x the input spectrogram in its spectral block and s in every time
  // sample, so its channel c comes back as s + (s + 1) x input channel c.
  auto network = std::make_shared<ScriptedNetwork>(
      [&](std::span<const float> wave,
          std::span<const float> spec) -> std::expected<ScriptedNetwork::Outputs, std::string> {
        EXPECT_EQ(wave.size(), stemjob::kWaveInputValues);
        EXPECT_EQ(wave[0], left[0]);
        EXPECT_EQ(wave[kSegmentSamples], right[0]);
        EXPECT_EQ(wave[2 * kSegmentSamples - 1], right.back());
        EXPECT_EQ(spec.size(), kSpecValues);
        ScriptedNetwork::Outputs out = silent_outputs();
        for (std::size_t s = 0; s < 4; ++s) {
          for (std::size_t v = 0; v < kSpecValues; ++v)
            out[0][s * kSpecValues + v] = static_cast<float>(s + 1) * spec[v];
          std::fill(out[1].begin() + static_cast<std::ptrdiff_t>(2 * s * kSegmentSamples),
                    out[1].begin() + static_cast<std::ptrdiff_t>((2 * s + 2) * kSegmentSamples),
                    static_cast<float>(s));
        }
        return out;
      });
  const auto model = scripted_model(network);
  auto got = stemjob::run_model(*model, left, right);
  ASSERT_TRUE(got.has_value()) << got.error();
  ASSERT_EQ(got->size(), stemjob::kTimeOutputValues);
  for (std::size_t s = 0; s < 4; ++s) {
    for (std::size_t c = 0; c < 2; ++c) {
      const std::vector<float>& in = c == 0 ? left : right;
      for (std::size_t t = 2000; t < kSegmentSamples - 2000; t += 101) {
        const float want = static_cast<float>(s) + static_cast<float>(s + 1) * in[t];
        ASSERT_NEAR((*got)[(2 * s + c) * kSegmentSamples + t], want, 1e-4) << s << " " << c << " " << t;
      }
    }
  }
}

TEST(RunModel, OutputChecksAndTheirTexts) {
  struct Case {
    const char* name;
    ScriptedNetwork::Script script;
    std::string error;  // empty: the run succeeds
  };
  const std::vector<Case> cases = {
      {"three outputs",
       [](auto, auto) -> std::expected<ScriptedNetwork::Outputs, std::string> {
         ScriptedNetwork::Outputs o = silent_outputs();
         o.emplace_back(7, 1.0f);
         return o;
       },
       ""},
      {"one output",
       [](auto, auto) -> std::expected<ScriptedNetwork::Outputs, std::string> {
         return ScriptedNetwork::Outputs{std::vector<float>(stemjob::kSpectralOutputValues)};
       },
       "model: 2 outputs expected"},
      {"short spectral",
       [](auto, auto) -> std::expected<ScriptedNetwork::Outputs, std::string> {
         ScriptedNetwork::Outputs o = silent_outputs();
         o[0].resize(5);
         return o;
       },
       "model: unexpected output sizes 5 2751840"},
      {"swapped",
       [](auto, auto) -> std::expected<ScriptedNetwork::Outputs, std::string> {
         ScriptedNetwork::Outputs o = silent_outputs();
         std::swap(o[0], o[1]);
         return o;
       },
       "model: unexpected output sizes 2751840 11010048"},
      {"run fails",
       [](auto, auto) -> std::expected<ScriptedNetwork::Outputs, std::string> {
         return std::unexpected(std::string("out of memory"));
       },
       "model run: out of memory"},
  };
  const std::vector<float> window(kSegmentSamples, 0.1f);
  for (const Case& c : cases) {
    const auto model = scripted_model(std::make_shared<ScriptedNetwork>(c.script));
    auto got = stemjob::run_model(*model, window, window);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
      EXPECT_EQ(got->size(), stemjob::kTimeOutputValues);
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error(), c.error) << c.name;
    }
  }
  const auto model = scripted_model(std::make_shared<ScriptedNetwork>(cases[0].script));
  EXPECT_FALSE(stemjob::run_model(*model, std::vector<float>(10), window).has_value());
}

TEST(LoadModel, FilesThatAreNoModelNameThemselves) {
  test_support::TempDir tmp;
  const auto empty = tmp.path() / "empty.onnx";
  const auto text = tmp.path() / "text.onnx";
  test_support::write_file(empty, std::string());
  test_support::write_file(text, std::string("\x08\x07 this is not a protobuf model \xff\xff\xff"));
  for (const auto& path : {empty, text, tmp.path() / "missing.onnx", tmp.path()}) {
    auto got = stemjob::load_model(path);
    ASSERT_FALSE(got.has_value()) << path;
    const std::string head = "model " + path.string() + ": ";
    EXPECT_TRUE(got.error().starts_with(head)) << got.error();
    EXPECT_GT(got.error().size(), head.size()) << got.error();
  }
}

const std::filesystem::path kModels = TAMRIX_TEST_MODELS;

TEST(LoadModel, TinyModelsRunOrFailWithTheirTexts) {
  const std::vector<float> left = tone(0.01, 0.0);
  const std::vector<float> right = tone(0.037, 1.0);
  struct Case {
    const char* file;
    std::string error;                 // empty: loads and runs
    std::array<float, 4> spec_gain{};  // the spectral branch's gain per source
  };
  // Each runnable model copies the window to every source's time branch and the spectrogram,
  // times a gain, to every source's spectral branch: source s comes back as (1 + gain) x window.
  for (const Case& c : {Case{"three_outputs.onnx", "", {1.0f, 1.0f, 1.0f, 1.0f}},
                        Case{"external_weights.onnx", "", {1.0f, 0.5f, 0.25f, 2.0f}},
                        Case{"reversed_outputs.onnx", "model: unexpected output sizes 2751840 11010048"},
                        Case{"wrong_sizes.onnx", "model: unexpected output sizes 2752512 687960"}}) {
    auto model = stemjob::load_model(kModels / c.file);
    ASSERT_TRUE(model.has_value()) << c.file << ": " << model.error();
    auto got = stemjob::run_model(*model, left, right);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.has_value()) << c.file;
      EXPECT_EQ(got.error(), c.error) << c.file;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.file << ": " << got.error();
    for (std::size_t s = 0; s < 4; ++s) {
      for (std::size_t ch = 0; ch < 2; ++ch) {
        const std::vector<float>& in = ch == 0 ? left : right;
        for (std::size_t t = 2000; t < kSegmentSamples - 2000; t += 1009)
          ASSERT_NEAR((*got)[(2 * s + ch) * kSegmentSamples + t], (1.0f + c.spec_gain[s]) * in[t], 1e-4)
              << c.file << " source " << s << " channel " << ch << " sample " << t;
      }
    }
  }

  auto unsupported = stemjob::load_model(kModels / "unsupported_op.onnx");
  ASSERT_FALSE(unsupported.has_value());
  EXPECT_TRUE(unsupported.error().starts_with("model: ")) << unsupported.error();
  EXPECT_NE(unsupported.error().find("Hardmax"), std::string::npos) << unsupported.error();

  const auto not_onnx = kModels / "not_onnx.onnx";
  auto bad = stemjob::load_model(not_onnx);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with("model " + not_onnx.string() + ": ")) << bad.error();
}

TEST(LoadModel, OneModelRunsOnSeveralWorkersAtOnceAsOnOne) {
  auto model = stemjob::load_model(kModels / "external_weights.onnx");
  ASSERT_TRUE(model.has_value()) << model.error();
  const std::vector<float> left = tone(0.02, 0.5);
  const std::vector<float> right = tone(0.005, 2.0);
  auto alone = stemjob::run_model(*model, left, right);
  ASSERT_TRUE(alone.has_value()) << alone.error();
  std::vector<std::expected<std::vector<float>, std::string>> together(2);
  std::vector<std::thread> workers;
  for (auto& out : together)
    workers.emplace_back([&] {
      out = stemjob::run_model(*model, left, right);
      if (out) out = stemjob::run_model(*model, left, right);  // the thread's runner again
    });
  for (auto& w : workers) w.join();
  for (const auto& out : together) {
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(*out, *alone);
  }
}

// A thread's run state outlives the thread: the next thread to run the network takes it (its
// outputs land in the same buffers), while threads running at the same time each hold their own.
TEST(LoadModel, LaterWorkersTakeTheRunStatesOfEndedOnes) {
  auto model = stemjob::load_model(kModels / "external_weights.onnx");
  ASSERT_TRUE(model.has_value()) << model.error();
  const std::vector<float> wave(2 * kSegmentSamples, 0.25f);
  const std::vector<float> spec(kSpecValues, 0.5f);
  const auto output_buffer = [&]() -> const float* {
    auto out = model->network->run(wave, spec, 1);
    return out && !out->empty() ? (*out)[0].data() : nullptr;
  };
  const float* first = nullptr;
  std::thread([&] { first = output_buffer(); }).join();
  ASSERT_NE(first, nullptr);
  const float* second = nullptr;
  std::thread([&] { second = output_buffer(); }).join();
  EXPECT_EQ(second, first);

  // Two at once: each holds a run state until it ends, so the second one makes a new one.
  std::array<const float*, 2> together{};
  std::atomic<int> ran{0};
  std::vector<std::thread> pool;
  for (const float*& out : together)
    pool.emplace_back([&] {
      out = output_buffer();
      ran.fetch_add(1);
      while (ran.load() < 2) std::this_thread::yield();
    });
  for (auto& t : pool) t.join();
  ASSERT_NE(together[0], nullptr);
  ASSERT_NE(together[1], nullptr);
  EXPECT_NE(together[0], together[1]);
  EXPECT_TRUE(together[0] == first || together[1] == first);

  // Another model never runs on the states of this one, even after it is gone.
  model = std::unexpected(std::string("gone"));
  auto next = stemjob::load_model(kModels / "three_outputs.onnx");
  ASSERT_TRUE(next.has_value()) << next.error();
  const std::vector<float> left = tone(0.01, 0.0);
  std::thread([&] {
    auto got = stemjob::run_model(*next, left, left);
    ASSERT_TRUE(got.has_value()) << got.error();
    // Source 1 comes back doubled here; the gone model gave it 1.5 x.
    const std::size_t t = kSegmentSamples / 2 + 17;
    EXPECT_NEAR((*got)[2 * kSegmentSamples + t], 2.0f * left[t], 1e-4);
  }).join();
}

// Releasing frees the states kept for later threads and the caller's own; a thread still running
// keeps its state until it ends, and then that one is kept again.
TEST(LoadModel, ReleasedRunStatesAreFreedAndLaterRunsMakeNewOnes) {
  auto model = stemjob::load_model(kModels / "external_weights.onnx");
  ASSERT_TRUE(model.has_value()) << model.error();
  const stemjob::Network& network = *model->network;
  const std::vector<float> wave(2 * kSegmentSamples, 0.25f);
  const std::vector<float> spec(kSpecValues, 0.5f);
  // Two threads run at once below: the first result is kept under a lock.
  std::mutex first_lock;
  std::vector<float> first;
  const auto run_once = [&] {
    auto out = network.run(wave, spec, 1);
    ASSERT_TRUE(out.has_value()) << out.error();
    ASSERT_FALSE(out->empty());
    const std::vector<float> got((*out)[0].begin(), (*out)[0].end());
    std::lock_guard hold(first_lock);
    if (first.empty()) first = got;
    EXPECT_EQ(got, first);
  };
  EXPECT_EQ(network.run_states(), 0u);

  // Two threads at once make two states; both are kept once the threads end.
  std::atomic<int> ran{0};
  std::vector<std::thread> pair;
  for (int k = 0; k < 2; ++k)
    pair.emplace_back([&] {
      run_once();
      ran.fetch_add(1);
      while (ran.load() < 2) std::this_thread::yield();
    });
  for (auto& t : pair) t.join();
  EXPECT_EQ(network.run_states(), 2u);
  network.release_run_states();
  EXPECT_EQ(network.run_states(), 0u);

  // The calling thread's own state goes too.
  run_once();
  EXPECT_EQ(network.run_states(), 1u);
  network.release_run_states();
  EXPECT_EQ(network.run_states(), 0u);
  run_once();  // on a new state, with the same result
  EXPECT_EQ(network.run_states(), 1u);
  network.release_run_states();

  // A running thread keeps its state through a release and leaves it kept when it ends.
  std::atomic<bool> released{false};
  std::thread busy([&] {
    run_once();
    while (!released.load()) std::this_thread::yield();
    run_once();
  });
  while (network.run_states() == 0) std::this_thread::yield();
  network.release_run_states();
  EXPECT_EQ(network.run_states(), 1u);
  released.store(true);
  busy.join();
  EXPECT_EQ(network.run_states(), 1u);
  network.release_run_states();
  EXPECT_EQ(network.run_states(), 0u);
}

}  // namespace
}  // namespace tamrix::test
