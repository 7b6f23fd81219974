#pragma once
// A song's stems file in the data directory and the reading of one of its tracks, for solo
// listening (the raw track bytes) and for the stems-refined analysis (samples).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "stems/stems_format.hpp"
#include "storage/data_dir.hpp"

namespace tamrix::stemjob {

// <data directory>/"stems"/"<hash>.stm"; nothing for a text that is not a song hash.
using storage::stems_path;

// The track's bytes: rate (u32), frame count (u32), then the track's 16-bit samples as stored.
// Errors: "not split yet" (no readable file, or no song hash), "bad stems file", "no track
// <name>" (names compared byte for byte), or the system's text of a failed read. A successful
// read sets the file's modification time to now, so pruning keeps stems that are listened to.
std::expected<std::vector<std::uint8_t>, std::string> read_stem_track(const std::filesystem::path& data_dir,
                                                                      std::string_view hash,
                                                                      std::string_view name);

// read_stem_track as samples (stored value / 32768); adds the error "bad track".
std::expected<stems::StemSamples, std::string> read_stem_samples(const std::filesystem::path& data_dir,
                                                                 std::string_view hash,
                                                                 std::string_view name);

// The song's stems file is a regular file whose header is acceptable. A damaged file counts
// as absent, so that a new split replaces it.
bool stems_file_ready(const std::filesystem::path& data_dir, std::string_view hash);

// Sets the open file's modification time to the current time; the system's error text.
std::expected<void, std::string> touch_file(int fd);

}  // namespace tamrix::stemjob
