#include "analysis_job/stems_apply.hpp"

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "analysis/stems.hpp"
#include "engine/presses.hpp"
#include "platform/shell.hpp"
#include "text/utf8.hpp"
#include "storage/data_dir.hpp"
#include "storage/files.hpp"
#include "storage/record_files.hpp"

namespace tamrix::analysis_job {
namespace {

constexpr std::size_t kFixedHeadBytes = 20;

std::uint32_t read_u32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// A file descriptor closed on every path.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string errno_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// Opens for reading without waiting on a FIFO or device; only regular files count as stems files.
int open_regular(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The pruning of the stems folder removes the least recently modified files first: a read marks use.
void touch(const std::filesystem::path& path) {
  Fd f(open_regular(path));
  if (f.fd >= 0) (void)::futimens(f.fd, nullptr);
}

bool is_plain_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::optional<StemsHeader> stems_header(std::span<const std::uint8_t> head, std::uint64_t file_length) {
  if (head.size() < kFixedHeadBytes) return std::nullopt;
  if (std::memcmp(head.data(), kStemsMagic.data(), kStemsMagic.size()) != 0) return std::nullopt;
  StemsHeader h;
  h.rate = read_u32(head, 8);
  h.frames = read_u32(head, 12);
  const std::uint32_t count = read_u32(head, 16);
  if (count > kMaxStemTracks) return std::nullopt;
  std::size_t pos = kFixedHeadBytes;
  std::vector<std::string> names;
  names.reserve(count);
  for (std::uint32_t t = 0; t < count; ++t) {
    if (pos >= head.size()) return std::nullopt;
    const std::size_t n = head[pos];
    if (pos + 1 + n > head.size()) return std::nullopt;
    const auto name = head.subspan(pos + 1, n);
    if (!text::is_valid_utf8(std::string_view(reinterpret_cast<const char*>(name.data()), name.size())))
      return std::nullopt;
    names.emplace_back(reinterpret_cast<const char*>(name.data()), name.size());
    pos += 1 + n;
  }
  std::uint64_t start = pos;
  const std::uint64_t block = 2ull * h.frames;
  for (std::string& name : names) {
    const std::uint64_t end = start + block;
    if (end > file_length) return std::nullopt;
    h.entries.push_back({std::move(name), start, end});
    start = end;
  }
  return h;
}

std::expected<StemSamples, std::string> read_stem_samples(const std::filesystem::path& data_dir,
                                                          std::string_view hash, std::string_view name) {
  const auto path = storage::stems_path(data_dir, hash);
  if (!path) return std::unexpected(std::string("not split yet"));
  Fd file(open_regular(*path));
  if (file.fd < 0) return std::unexpected(std::string("not split yet"));

  std::vector<std::uint8_t> head(kStemsHeadBytes);
  const ssize_t got = ::read(file.fd, head.data(), head.size());
  if (got < 0) return std::unexpected(errno_text(errno));
  head.resize(static_cast<std::size_t>(got));
  struct stat info {};
  const std::uint64_t length = ::fstat(file.fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;

  const auto header = stems_header(head, length);
  if (!header) return std::unexpected(std::string("bad stems file"));
  const StemTrackEntry* entry = nullptr;
  for (const StemTrackEntry& e : header->entries) {
    if (e.name == name) {
      entry = &e;
      break;
    }
  }
  if (!entry) return std::unexpected("no track " + std::string(name));

  // The block, read whole; the header check bounds it by the file's length.
  std::vector<std::uint8_t> data(static_cast<std::size_t>(entry->end - entry->start));
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t r =
        ::pread(file.fd, data.data() + done, data.size() - done, static_cast<off_t>(entry->start + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    if (r == 0) return std::unexpected(std::string("failed to fill whole buffer"));
    done += static_cast<std::size_t>(r);
  }
  touch(*path);

  StemSamples out;
  out.rate = header->rate;
  const std::size_t n = std::min<std::size_t>(header->frames, data.size() / 2);
  out.samples.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(data[2 * k]) |
                                             (static_cast<std::uint16_t>(data[2 * k + 1]) << 8));
    out.samples[k] = static_cast<float>(v) / 32768.0f;
  }
  return out;
}

void emit_analysis(engine::Engine& engine, const json::Value& payload) {
  const engine::AppHandle* app = engine.app.get();
  if (app && *app) (*app)->emit(kAnalysisEvent, payload);
}

void analyze_with_stems(engine::Engine& engine, std::string_view hash) {
  const std::string key(hash);
  // 1-2. The current analysis, when it has not used the stems yet.
  const std::shared_ptr<const Analysis> current =
      engine.songs.with([&](engine::SongTable& songs) -> std::shared_ptr<const Analysis> {
        auto it = songs.find(key);
        return it == songs.end() ? nullptr : it->second.analysis;
      });
  if (!current || current->vocals) return;

  // 3-5. The stems: vocals required, bass optional.
  const auto stems_file = storage::stems_path(engine.data_dir, hash);
  if (!stems_file || !is_plain_file(*stems_file)) return;
  auto vocals = read_stem_samples(engine.data_dir, hash, "vocals");
  if (!vocals) return;
  auto bass = read_stem_samples(engine.data_dir, hash, "bass");
  std::vector<float> bass_samples;
  if (bass) bass_samples = std::move(bass->samples);

  // 6-7.
  auto refined = std::make_shared<const Analysis>(
      analysis::with_stems(*current, vocals->samples, bass_samples, vocals->rate));
  vocals->samples = {};
  bass_samples = {};
  if (const auto target = storage::analysis_path(engine.data_dir, hash)) {
    storage::report_failed_write(*target, storage::save_analysis(*target, *refined));
  }

  // 8. Only in place of the very analysis it was made from.
  const bool applied = engine.songs.with([&](engine::SongTable& songs) {
    auto it = songs.find(key);
    if (it == songs.end() || it->second.analysis != current) return false;
    it->second.analysis = refined;
    return true;
  });
  if (!applied) return;

  // 9-10.
  engine::rebuild_presses(engine, hash);
  engine::spawn_cue_push(engine);
  json::Value payload = json::Value::object();
  payload["hash"] = key;
  emit_analysis(engine, payload);
}

}  // namespace tamrix::analysis_job
