#pragma once
// The one routine through which the program writes its files: the bytes go to a
// fresh temporary file beside the target, reach the storage device, and then
// replace the target in one rename, so a reader never sees a half-written file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/clock.hpp"

namespace tamrix::storage {

// An input/output failure: an operating-system error number, or one of the two
// kinds of our own (a record that could not be serialised, a write that took no bytes).
struct IoError {
  enum class Kind { os, other, write_zero };
  Kind kind = Kind::os;
  int code = 0;      // errno for Kind::os, else 0
  std::string text;  // display text

  static IoError from_errno(int err);
  static IoError other(std::string text);
};

using IoResult = std::expected<void, IoError>;

// The display text of an input/output error: "<description> (os error <n>)" for an
// operating-system error, the error's own text otherwise.
std::string io_error_text(const IoError& error);

// Who may read a written file: `usual` leaves it to the umask (0666 before it);
// `owner_writes` is 0644 before the umask, for reports others may read but not change;
// `owner_only` makes it 0600 whatever the umask, for copies of files that may be private.
enum class FileAccess { usual, owner_writes, owner_only };

// Where the bytes wait before the rename puts them at the target.
enum class TempName {
  // The target with its extension replaced by "tmp{pid}-{counter}", made exclusively and
  // never through a link; removed when the write fails. The write holds the process-wide
  // write lock for the whole call and the rename is tried up to five times.
  unique,
  // The target's name with ".tmp" added, created or truncated and left in place when the
  // write fails (the next write of the same target overwrites it); the folder is flushed
  // before the rename too, and the rename is tried once. No lock is taken: for a large file
  // that only one thread writes, which must not hold up the program's other writes.
  fixed,
};

// What a write does when the target's folder is missing: make it with its parents, or fail.
enum class MissingFolder { create, fail };

struct WriteOptions {
  FileAccess access = FileAccess::usual;
  TempName temp = TempName::unique;
  MissingFolder folder = MissingFolder::create;
  platform::Clock* clock = &platform::steady_clock();  // what the pause between rename attempts waits on
};

// Replaces `target` with `bytes` through a temporary sibling: the bytes are written
// whole, flushed to the storage device, renamed over the target and the folder is flushed.
// A write that takes no bytes fails with an error of kind write_zero.
[[nodiscard]] IoResult write_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                  const WriteOptions& options);
[[nodiscard]] IoResult write_file(const std::filesystem::path& target, std::string_view bytes,
                                  const WriteOptions& options);

// Replaces `target` with `bytes` through a unique temporary name, creating missing
// folders (write_file with those options). Holds the process-wide write lock for the whole
// call (folder creation, write, full flush and rename), so at most one atomic write
// runs at a time in the process.
[[nodiscard]] IoResult write_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                    FileAccess access = FileAccess::usual);
[[nodiscard]] IoResult write_atomic(const std::filesystem::path& target, std::string_view bytes,
                                    FileAccess access = FileAccess::usual);

// The temporary sibling for `target`: its extension replaced by "tmp{pid}-{counter}".
std::filesystem::path temp_path_for(const std::filesystem::path& target, long pid, std::uint64_t counter);

}  // namespace tamrix::storage
