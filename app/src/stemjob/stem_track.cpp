/*
 * Reads tracks out of a song's stems file, opening the file afresh on each call and keeping
 * nothing between calls. open_stems turns the hash into a path, opens it and checks the header;
 * read_stem_track copies one track's block from the result behind a small head, and
 * read_stem_samples decodes those bytes. stems_file_ready stops after the header check. Failures
 * travel up unchanged as text.
 */
#include "stemjob/stem_track.hpp"

#include <cerrno>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_read.hpp"
#include "storage/atomic_write.hpp"

namespace tamrix::stemjob {
namespace {

constexpr std::string_view kNotSplit = "not split yet";

std::string errno_text(int err) { return storage::io_error_text(storage::IoError::from_errno(err)); }

using platform::UniqueFd;

// Opens for reading without waiting on a FIFO or device; only a regular file is a stems file.
std::optional<UniqueFd> open_regular(const std::filesystem::path& path) {
  UniqueFd fd = platform::open_for_reading(path);
  if (!fd) return std::nullopt;
  struct stat info {};
  // fstat looks at the descriptor already open, so the file checked is the file read, even if the
  // path is replaced meanwhile.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return fd;
}

// Owns the descriptor, which closes with it. The path is kept because read_stem_track opens the
// file a second time to mark it.
struct OpenStems {
  UniqueFd fd;
  stems::StemsHeader header;
  std::filesystem::path path;
};

// The file opened and its header checked against the first bytes and the file's length.
std::expected<OpenStems, std::string> open_stems(const std::filesystem::path& data_dir,
                                                 std::string_view hash) {
  // The text must parse as a song hash before it becomes part of a path; one that does not is
  // reported like a missing file.
  const std::optional<SongHash> checked = SongHash::parse(hash);
  if (!checked) return std::unexpected(std::string(kNotSplit));
  const std::filesystem::path path = stems_path(data_dir, *checked);
  std::optional<UniqueFd> fd = open_regular(path);
  if (!fd) return std::unexpected(std::string(kNotSplit));

  std::vector<std::uint8_t> head(stems::kStemsHeadBytes);
  ssize_t got = -1;
  // Only an interrupted read is repeated. A short one is accepted: head shrinks to the bytes
  // received and the header check decides whether they are enough.
  do {
    got = ::read(fd->get(), head.data(), head.size());  // one read request, as the names must fit
  } while (got < 0 && errno == EINTR);
  if (got < 0) return std::unexpected(errno_text(errno));
  head.resize(static_cast<std::size_t>(got));
  struct stat info {};
  const std::uint64_t length = ::fstat(fd->get(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;

  std::optional<stems::StemsHeader> header = stems::stems_header(head, length);
  if (!header) return std::unexpected(std::string("bad stems file"));
  return OpenStems{std::move(*fd), std::move(*header), path};
}

// Lowest byte first, whatever the machine's own order: 44100 (0x0000AC44) is stored as 44 AC 00
// 00. The caller must have sized out to at least at + 4 bytes.
void put_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

// With null times, futimens sets both the access and the modification time to now. The descriptor
// stays the caller's to close.
std::expected<void, std::string> touch_file(int fd) {
  if (::futimens(fd, nullptr) != 0) return std::unexpected(errno_text(errno));
  return {};
}

std::expected<std::vector<std::uint8_t>, std::string> read_stem_track(const std::filesystem::path& data_dir,
                                                                      std::string_view hash,
                                                                      std::string_view name) {
  auto stems = open_stems(data_dir, hash);
  if (!stems) return std::unexpected(std::move(stems).error());
  // Points into stems->header.entries, so stems must stay alive and unchanged while it is used.
  const stems::StemTrackEntry* entry = nullptr;
  for (const stems::StemTrackEntry& e : stems->header.entries) {
    if (e.name == name) {
      entry = &e;
      break;
    }
  }
  if (!entry) return std::unexpected("no track " + std::string(name));

  // The header check bounds the block by the file's length.
  std::vector<std::uint8_t> out(stems::kTrackHeadBytes + static_cast<std::size_t>(entry->end - entry->start));
  put_u32(out, 0, stems->header.rate);
  put_u32(out, 4, stems->header.frames);
  std::size_t done = stems::kTrackHeadBytes;
  while (done < out.size()) {
    // done counts the head too, which is not in the file's block: with start 1000 and 500 track
    // bytes read, done is kTrackHeadBytes + 500 and the offset 1500.
    const auto offset = static_cast<off_t>(entry->start + (done - stems::kTrackHeadBytes));
    const ssize_t r = ::pread(stems->fd.get(), out.data() + done, out.size() - done, offset);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    // End of file before the block is full, as when the file is cut short after its header was
    // checked; without this exit the loop would not end.
    if (r == 0) return std::unexpected(std::string("failed to fill whole buffer"));
    done += static_cast<std::size_t>(r);
  }

  // Marks the file as listened to; a failure changes nothing of the reply.
  if (std::optional<UniqueFd> again = open_regular(stems->path)) (void)touch_file(again->get());
  return out;
}

std::expected<stems::StemSamples, std::string> read_stem_samples(const std::filesystem::path& data_dir,
                                                                 std::string_view hash,
                                                                 std::string_view name) {
  auto bytes = read_stem_track(data_dir, hash, name);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  // Takes the bytes with their head, as read_stem_track built them.
  return stems::track_samples(*bytes);
}

// Reads no track and leaves the file's times alone, so asking does not count as listening.
bool stems_file_ready(const std::filesystem::path& data_dir, std::string_view hash) {
  return open_stems(data_dir, hash).has_value();
}

}  // namespace tamrix::stemjob
