// Stem split benchmark: the separation model at its real window size. First one window through
// the model on 1 worker and then on 4 workers at once (the shared plan's throughput per window),
// then the whole split of a generated 4-minute stereo song at 44.1 kHz as the stems job runs it
// (separation, resampling, drum split). The model is the one the program would load
// (TAMRIX_MODEL first), or the file given with --model.
//
//   bench-stems_split [--model PATH] [--threads N] [--seconds S]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

#include "signals/signals.hpp"
#include "stemjob/job.hpp"
#include "stemjob/model.hpp"
#include "stemjob/model_path.hpp"

namespace {

template <class Fn>
double seconds_of(Fn&& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tamrix;
  std::optional<std::filesystem::path> model_file;
  unsigned threads = 0;
  double seconds = 240.0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--model") model_file = argv[i + 1];
    if (flag == "--threads") threads = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
    if (flag == "--seconds") seconds = std::strtod(argv[i + 1], nullptr);
  }
  if (!model_file) model_file = stemjob::model_path();
  if (!model_file) {
    std::fprintf(stderr, "no model file: set TAMRIX_MODEL or pass --model\n");
    return 2;
  }
  if (threads == 0) threads = stemjob::stem_threads();

  std::expected<stemjob::StemModel, std::string> model;
  const double load = seconds_of([&] { model = stemjob::load_model(*model_file); });
  if (!model) {
    std::fprintf(stderr, "%s\n", model.error().c_str());
    return 1;
  }
  std::printf("model %s loaded in %.2f s\n", model_file->string().c_str(), load);

  const signals::StereoSong song = signals::demo_song(seconds, stemjob::kSeparationRate);
  const std::vector<float> left(song.left.begin(), song.left.begin() + stems::kSegmentSamples);
  const std::vector<float> right(song.right.begin(), song.right.begin() + stems::kSegmentSamples);
  bool failed = false;
  const auto one_window = [&] {
    if (!stemjob::run_model(*model, left, right)) failed = true;
  };
  one_window();  // the first run makes the worker's buffers
  const double single = seconds_of(one_window);
  std::printf("one window on 1 worker:  %.3f s\n", single);
  for (const unsigned workers : {4u}) {
    const double took = seconds_of([&] {
      std::vector<std::thread> pool;
      for (unsigned k = 0; k < workers; ++k)
        pool.emplace_back([&] {
          one_window();
          one_window();
        });
      for (auto& t : pool) t.join();
    });
    std::printf("%u windows on %u workers at once: %.3f s, %.3f s per window\n", 2 * workers, workers, took,
                took / (2.0 * workers));
  }

  decode::StereoAudio audio{song.left, song.right, stemjob::kSeparationRate};
  std::atomic<bool> cancel{false};
  std::expected<stemjob::StemTracks, std::string> tracks;
  const double split = seconds_of([&] {
    tracks = stemjob::split_song(*model, audio, stems::SeparationSpread{threads, threads}, {}, cancel);
  });
  if (!tracks) {
    std::fprintf(stderr, "split: %s\n", tracks.error().c_str());
    return 1;
  }
  std::printf("whole split of %.0f s on %u workers: %.2f s (%.3f s per minute of audio)\n", seconds, threads,
              split, split / (seconds / 60.0));
  return failed ? 1 : 0;
}
