// A stand-in for libFuzzer where the compiler has none (g++): runs a target's entry point on
// its seeds and then on mutated copies of them, from a fixed random seed, until a number of
// runs or a time is used up. There is no coverage feedback, so the mutations are chosen to
// reach inside structured text and binary headers: bit flips, bytes and integers with
// boundary values, inserted and deleted runs, copies inside one input and splices of two.
//
// Takes libFuzzer's own options, so one test command serves both:
//   fuzz-<target> [-runs=N] [-max_total_time=S] [-seed=N] [-max_len=N] DIR|FILE...
// Directories give the seeds (every regular file in them). With files only, each file is run
// once (to replay a crash). An input that crashes is written to "crash-<target>-<run>" in the
// working folder before the process dies.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_target.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The input being run, for the crash handler.
const Bytes* g_current = nullptr;
char g_crash_path[512] = "crash";

void on_fatal_signal(int sig) {
  // Only async-signal-safe calls here: open, write, close.
  if (g_current != nullptr) {
    const int fd = ::open(g_crash_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      std::size_t done = 0;
      while (done < g_current->size()) {
        const ssize_t n = ::write(fd, g_current->data() + done, g_current->size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(fd);
      const char note[] = "fuzz driver: crashing input written to ";
      (void)!::write(2, note, sizeof note - 1);
      (void)!::write(2, g_crash_path, std::strlen(g_crash_path));
      (void)!::write(2, "\n", 1);
    }
  }
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void run_one(const Bytes& input) {
  g_current = &input;
  LLVMFuzzerTestOneInput(input.data(), input.size());
  g_current = nullptr;
}

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Options {
  std::uint64_t runs = 100'000;
  double seconds = 0.0;  // 0: no time limit
  std::uint32_t seed = 1;
  std::size_t max_len = 0;  // 0: twice the largest seed, at least 4096
  std::vector<fs::path> dirs, files;
};

bool option_value(std::string_view arg, std::string_view name, std::string_view& value) {
  if (!arg.starts_with(name) || arg.size() <= name.size() || arg[name.size()] != '=') return false;
  value = arg.substr(name.size() + 1);
  return true;
}

bool parse_options(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::string_view v;
    if (option_value(arg, "-runs", v)) {
      o.runs = std::strtoull(std::string(v).c_str(), nullptr, 10);
    } else if (option_value(arg, "-max_total_time", v)) {
      o.seconds = std::strtod(std::string(v).c_str(), nullptr);
    } else if (option_value(arg, "-seed", v)) {
      o.seed = static_cast<std::uint32_t>(std::strtoul(std::string(v).c_str(), nullptr, 10));
    } else if (option_value(arg, "-max_len", v)) {
      o.max_len = std::strtoull(std::string(v).c_str(), nullptr, 10);
    } else if (arg.starts_with("-")) {
      std::fprintf(stderr, "fuzz driver: option %s is not known\n", argv[i]);
      return false;
    } else if (fs::is_directory(arg)) {
      o.dirs.emplace_back(arg);
    } else if (fs::is_regular_file(arg)) {
      o.files.emplace_back(arg);
    } else {
      std::fprintf(stderr, "fuzz driver: %s is no file or folder\n", argv[i]);
      return false;
    }
  }
  return true;
}

// Mutations of one input; every choice comes from the one generator, so a run is repeatable.
class Mutator {
 public:
  Mutator(std::uint32_t seed, const std::vector<Bytes>& seeds, std::size_t max_len)
      : rng_(seed), seeds_(seeds), max_len_(max_len) {}

  Bytes next() {
    // Mostly a fresh copy of a seed; sometimes the last mutant again, so changes pile up.
    Bytes b = (!last_.empty() && below(4) == 0) ? last_ : seeds_[below(seeds_.size())];
    const std::size_t steps = 1 + below(4);
    for (std::size_t s = 0; s < steps; ++s) mutate(b);
    if (b.size() > max_len_) b.resize(max_len_);
    last_ = b;
    return b;
  }

 private:
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng_() % n); }
  std::uint8_t byte() { return static_cast<std::uint8_t>(rng_()); }

  void mutate(Bytes& b) {
    static constexpr std::array<std::uint8_t, 16> kBytes = {0x00, 0x01, 0x7f, 0x80, 0xff, 0xc0, 0xed, 0xf4,
                                                            '"',  '\\', '{',  '[',  '<',  '>',  '9',  '-'};
    static constexpr std::array<std::uint32_t, 8> kWords = {0,          1,          0x7f,       0x80,
                                                            0x7fffffff, 0x80000000, 0xffffffff, 0xfffffffe};
    const std::size_t at = below(b.size() + 1);
    switch (below(8)) {
      case 0:  // flip one bit
        if (!b.empty()) b[below(b.size())] ^= static_cast<std::uint8_t>(1u << below(8));
        break;
      case 1:  // a byte with a boundary value
        if (!b.empty()) b[below(b.size())] = kBytes[below(kBytes.size())];
        break;
      case 2: {  // a 32-bit boundary value, either byte order, over the bytes there
        std::uint32_t w = kWords[below(kWords.size())];
        if (below(2) == 0) w = __builtin_bswap32(w);
        for (std::size_t k = 0; k < 4 && at + k < b.size(); ++k)
          b[at + k] = static_cast<std::uint8_t>(w >> (8 * k));
        break;
      }
      case 3: {  // insert random bytes
        const std::size_t n = 1 + below(8);
        Bytes extra(n);
        for (auto& x : extra) x = byte();
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), extra.begin(), extra.end());
        break;
      }
      case 4: {  // delete a run
        const std::size_t n = std::min(b.size() - std::min(at, b.size()), 1 + below(32));
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
        break;
      }
      case 5: {  // copy a run of the input to another place in it
        if (b.empty()) break;
        const std::size_t from = below(b.size());
        const std::size_t n = 1 + below(std::min<std::size_t>(b.size() - from, 64));
        const Bytes run(b.begin() + static_cast<std::ptrdiff_t>(from),
                        b.begin() + static_cast<std::ptrdiff_t>(from + n));
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), run.begin(), run.end());
        break;
      }
      case 6: {  // splice: the rest replaced by the rest of another seed
        const Bytes& other = seeds_[below(seeds_.size())];
        const std::size_t from = below(other.size() + 1);
        b.resize(at);
        b.insert(b.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
        break;
      }
      default: {  // insert a run of another seed
        const Bytes& other = seeds_[below(seeds_.size())];
        if (other.empty()) break;
        const std::size_t from = below(other.size());
        const std::size_t n = 1 + below(std::min<std::size_t>(other.size() - from, 64));
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at),
                 other.begin() + static_cast<std::ptrdiff_t>(from),
                 other.begin() + static_cast<std::ptrdiff_t>(from + n));
        break;
      }
    }
  }

  std::mt19937 rng_;
  const std::vector<Bytes>& seeds_;
  std::size_t max_len_;
  Bytes last_;
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse_options(argc, argv, o)) return 2;
  const std::string target = fs::path(argv[0]).filename().string();
  for (const int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) std::signal(sig, on_fatal_signal);

  if (o.dirs.empty()) {  // replay
    for (const fs::path& f : o.files) {
      std::snprintf(g_crash_path, sizeof g_crash_path, "crash-%s-replay", target.c_str());
      run_one(read_file(f));
      std::printf("%s: ran %s\n", target.c_str(), f.string().c_str());
    }
    return 0;
  }

  std::vector<Bytes> seeds;
  for (const fs::path& f : o.files) seeds.push_back(read_file(f));
  for (const fs::path& d : o.dirs) {
    std::vector<fs::path> paths;
    for (const fs::directory_entry& e : fs::directory_iterator(d))
      if (e.is_regular_file()) paths.push_back(e.path());
    std::sort(paths.begin(), paths.end());  // the same order on every machine
    for (const fs::path& p : paths) seeds.push_back(read_file(p));
  }
  if (seeds.empty()) seeds.emplace_back();
  std::size_t largest = 0;
  for (const Bytes& s : seeds) largest = std::max(largest, s.size());
  const std::size_t max_len = o.max_len != 0 ? o.max_len : std::max<std::size_t>(4096, 2 * largest);

  const auto start = std::chrono::steady_clock::now();
  const auto out_of_time = [&] {
    return o.seconds > 0 &&
           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= o.seconds;
  };
  std::snprintf(g_crash_path, sizeof g_crash_path, "crash-%s-seed", target.c_str());
  for (const Bytes& s : seeds) run_one(s);

  Mutator mutator(o.seed, seeds, max_len);
  std::uint64_t run = 0;
  for (; run < o.runs && !out_of_time(); ++run) {
    const Bytes input = mutator.next();
    std::snprintf(g_crash_path, sizeof g_crash_path, "crash-%s-%llu", target.c_str(),
                  static_cast<unsigned long long>(run));
    run_one(input);
  }
  std::printf("%s: %zu seeds, %llu mutated inputs, seed %u, no failure\n", target.c_str(), seeds.size(),
              static_cast<unsigned long long>(run), o.seed);
  return 0;
}
