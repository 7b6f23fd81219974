#include "storage/files.hpp"

#include <limits>
#include <optional>

#include <cerrno>
#include <cstdio>

#include <sys/stat.h>

#include "platform/file_read.hpp"
#include "platform/memory.hpp"
#include "storage/data_dir.hpp"
#include "text/utf8.hpp"

namespace tamrix::storage {

namespace {

std::expected<std::string, IoError> read_limited(const std::filesystem::path& path, std::uint64_t limit) {
  auto bytes = platform::read_whole_file(path, limit);
  if (!bytes) return std::unexpected(IoError::from_errno(bytes.error()));
  return std::move(*bytes);
}

// Why no copy may be made of the rejected file, or nothing when one may. Looked at
// without following a link: a link may lead to a private file of someone else's.
std::optional<std::string> copy_refusal(const std::filesystem::path& file, std::size_t size) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0) return "it cannot be looked at: " + IoError::from_errno(errno).text;
  if (S_ISLNK(info.st_mode)) return std::string("it is a link");
  if (!S_ISREG(info.st_mode)) return std::string("it is not a regular file");
  if (static_cast<std::uint64_t>(info.st_size) > max_document_bytes || size > max_document_bytes)
    return "it is larger than " + std::to_string(max_document_bytes) + " bytes";
  return std::nullopt;
}

// True when `copy` is a regular file (not a link) holding exactly `bytes`. A looser
// mode left by an earlier run is narrowed to 0600; false when that fails, so the
// copy is written anew.
bool holds_same_bytes(const std::filesystem::path& copy, std::string_view bytes) {
  const platform::UniqueFd fd = platform::open_for_reading(copy, platform::Links::refuse);
  if (!fd) return false;
  auto held = platform::read_open_file(fd.get(), bytes.size());
  if (!held || *held != bytes) return false;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return false;
  return (info.st_mode & 07777) == 0600 || ::fchmod(fd.get(), 0600) == 0;
}

}  // namespace

std::expected<std::string, IoError> read_file(const std::filesystem::path& path) {
  // A whole audio file is tens of megabytes, read on whichever worker asks and soon freed: it
  // gets a mapping of its own, so it does not stay with that worker's heap once freed.
  const platform::SongLengthBuffers song_length;
  return read_limited(path, std::numeric_limits<std::uint64_t>::max());
}

std::expected<std::string, IoError> read_document_file(const std::filesystem::path& path) {
  return read_limited(path, max_document_bytes);
}

std::string diagnostic_line(std::string_view message) {
  // The text may quote file content or names: control characters are shown as "?" so a
  // hostile file cannot drive the terminal, ill-formed UTF-8 becomes U+FFFD as in every
  // text the program writes, and a very long text is cut at a character boundary.
  constexpr std::size_t max_text = 400;
  std::string line = "[Tamrix] ";
  std::size_t i = 0;
  while (i < message.size()) {
    const text::Utf8Unit u = text::decode_utf8(message, i);
    if (i + u.size > max_text) break;
    if (!u.well_formed)
      line += text::replacement_character;
    else if (u.code_point < 0x20 || (u.code_point >= 0x7f && u.code_point < 0xa0))
      line += '?';
    else
      line.append(message, i, u.size);
    i += u.size;
  }
  if (i < message.size()) line += "...";
  line += '\n';
  return line;
}

void diagnostic(std::string_view text) {
  const std::string line = diagnostic_line(text);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void keep_rejected(const std::filesystem::path& file, std::string_view bytes, std::string_view why) {
  std::string line = file.string();
  line += " was rejected (";
  line += why;
  line += ")";
  const std::filesystem::path copy = bad_copy_path(file);
  if (bytes.empty()) {
    line += "; it is empty";
  } else if (auto refusal = copy_refusal(file, bytes.size())) {
    line += "; no copy is kept: " + *refusal;
  } else if (holds_same_bytes(copy, bytes)) {
    line += "; its content is kept in " + copy.string();
  } else if (auto written = write_atomic(copy, bytes, FileAccess::owner_only)) {
    line += "; its content is kept in " + copy.string();
  } else {
    line += "; keeping a copy failed: " + written.error().text;
  }
  diagnostic(line);
}

void report_failed_write(const std::filesystem::path& file, const IoResult& written) {
  if (!written) diagnostic(file.string() + " could not be written: " + written.error().text);
}

void remove_stale_file(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::remove(file, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    diagnostic(file.string() + " could not be removed: " + ec.message());
}

}  // namespace tamrix::storage
