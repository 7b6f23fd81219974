#include "storage/atomic_write.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/unique_fd.hpp"

namespace tamrix::storage {

namespace {

constexpr int rename_attempts = 5;
constexpr auto rename_retry_pause = std::chrono::milliseconds(30);
// A temporary name that already exists (left by a crashed run with the same
// process id) is skipped for the next counter value; this bounds that search.
constexpr int temp_name_attempts = 1000;

std::mutex& file_write_lock() {
  static std::mutex lock;
  return lock;
}

std::atomic<std::uint64_t> temp_name_counter{0};

// The full flush of the file's data to the storage device. On Linux fsync is the
// one that reaches the device; macOS needs F_FULLFSYNC for the same guarantee.
int full_flush(int fd) {
#if defined(__APPLE__)
  for (;;) {
    if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
    if (errno != EINTR) return errno;
  }
#else
  for (;;) {
    if (::fsync(fd) == 0) return 0;
    if (errno != EINTR) return errno;
  }
#endif
}

// Makes the rename itself durable; a failure here does not undo the replacement.
void flush_folder(const std::filesystem::path& folder) {
  const std::string name = folder.empty() ? std::string(".") : folder.string();
  const platform::UniqueFd fd(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) (void)::fsync(fd.get());
}

::mode_t creation_mode(FileAccess access) {
  switch (access) {
    case FileAccess::owner_only:
      return 0600;
    case FileAccess::owner_writes:
      return 0644;
    case FileAccess::usual:
      break;
  }
  return 0666;
}

// Writes all of `bytes` from the file's current position, repeating interrupted writes.
IoResult write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (n == 0) return std::unexpected(IoError{IoError::Kind::write_zero, 0, "failed to write whole buffer"});
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// The fixed-name way: "<name>.tmp" created or truncated, left behind by a failure, one rename.
IoResult write_through_fixed_temp(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                  FileAccess access) {
  const std::filesystem::path folder = target.parent_path();
  std::filesystem::path temp = target;
  temp += ".tmp";
  platform::UniqueFd file;
  for (;;) {
    file.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, creation_mode(access)));
    if (file || errno != EINTR) break;
  }
  if (!file) return std::unexpected(IoError::from_errno(errno));
  if (access == FileAccess::owner_only && ::fchmod(file.get(), 0600) != 0)
    return std::unexpected(IoError::from_errno(errno));
  if (auto written = write_all(file.get(), bytes); !written) return written;
  if (int err = full_flush(file.get()); err != 0) return std::unexpected(IoError::from_errno(err));
  file.reset();
  flush_folder(folder);
  if (::rename(temp.c_str(), target.c_str()) != 0) return std::unexpected(IoError::from_errno(errno));
  flush_folder(folder);
  return {};
}

}  // namespace

IoError IoError::from_errno(int err) { return IoError{Kind::os, err, std::generic_category().message(err)}; }

IoError IoError::other(std::string text) { return IoError{Kind::other, 0, std::move(text)}; }

std::string io_error_text(const IoError& error) {
  if (error.kind != IoError::Kind::os) return error.text;
  return error.text + " (os error " + std::to_string(error.code) + ")";
}

std::filesystem::path temp_path_for(const std::filesystem::path& target, long pid, std::uint64_t counter) {
  std::filesystem::path temp = target;
  temp.replace_extension("tmp" + std::to_string(pid) + "-" + std::to_string(counter));
  return temp;
}

IoResult write_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                    const WriteOptions& options) {
  const std::filesystem::path folder = target.parent_path();
  auto make_folder = [&]() -> IoResult {
    if (options.folder == MissingFolder::fail || folder.empty()) return {};
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(IoError::from_errno(ec.value()));
    return {};
  };
  if (options.temp == TempName::fixed) {
    if (auto made = make_folder(); !made) return made;
    return write_through_fixed_temp(target, bytes, options.access);
  }

  std::lock_guard<std::mutex> hold(file_write_lock());
  if (auto made = make_folder(); !made) return made;

  // Created exclusively and never through a link, so a planted file or link
  // under the temporary name cannot redirect the write.
  platform::UniqueFd file;
  std::filesystem::path temp;
  for (int attempt = 0;; ++attempt) {
    const std::uint64_t n = temp_name_counter.fetch_add(1, std::memory_order_relaxed);
    temp = temp_path_for(target, static_cast<long>(::getpid()), n);
    file.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      creation_mode(options.access)));
    if (file) break;
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EEXIST || attempt + 1 >= temp_name_attempts) return std::unexpected(IoError::from_errno(err));
  }

  // On a failed write or flush the partial temporary file is removed: it holds
  // nothing the target does not, and would otherwise take space until cleaned by hand.
  auto fail = [&](IoError error) -> IoResult {
    file.reset();
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return std::unexpected(std::move(error));
  };

  // The umask may have taken the owner's own bits too; the mode is set exactly.
  if (options.access == FileAccess::owner_only && ::fchmod(file.get(), 0600) != 0)
    return fail(IoError::from_errno(errno));

  if (auto written = write_all(file.get(), bytes); !written) return fail(std::move(written.error()));

  if (int err = full_flush(file.get()); err != 0) return fail(IoError::from_errno(err));
  file.reset();

  int last_error = 0;
  for (int attempt = 0; attempt < rename_attempts; ++attempt) {
    if (::rename(temp.c_str(), target.c_str()) == 0) {
      flush_folder(folder);
      return {};
    }
    last_error = errno;
    options.clock->wait_for(rename_retry_pause, nullptr);
  }
  std::error_code ignored;
  std::filesystem::remove(temp, ignored);
  return std::unexpected(IoError::from_errno(last_error));
}

IoResult write_file(const std::filesystem::path& target, std::string_view bytes,
                    const WriteOptions& options) {
  return write_file(
      target,
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
      options);
}

IoResult write_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                      FileAccess access) {
  return write_file(target, bytes, WriteOptions{.access = access});
}

IoResult write_atomic(const std::filesystem::path& target, std::string_view bytes, FileAccess access) {
  return write_file(target, bytes, WriteOptions{.access = access});
}

}  // namespace tamrix::storage
