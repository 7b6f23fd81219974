#include "commands/pads_file.hpp"

#include <system_error>

#include "storage/record_files.hpp"
#include "documents/song_doc_json.hpp"

namespace tamrix::commands {

std::expected<std::filesystem::path, std::string> path_from_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos)
    return std::unexpected(std::string("invalid path: it holds a NUL byte"));
  return std::filesystem::path(std::string(text));
}

std::optional<SongDoc> read_pads_file(std::string_view path_text) {
  auto path = path_from_text(path_text);
  if (!path || path->empty()) return std::nullopt;
  // Only a regular file of sane size is opened: a FIFO or device would block or never end.
  std::error_code ec;
  const auto status = std::filesystem::status(*path, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return std::nullopt;
  const auto size = std::filesystem::file_size(*path, ec);
  if (ec || size > max_pads_file_bytes) return std::nullopt;

  auto value = storage::read_json_file(*path);
  if (!value || !value->is_object()) return std::nullopt;
  auto song = value->find("song");
  if (song == value->end()) return std::nullopt;
  auto doc = song_doc_from_value(std::move(*song));
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

std::optional<std::string> pads_file_text(const SongDoc& doc) {
  json::Value song = song_doc_to_value(doc);
  if (song.is_null()) return std::nullopt;
  json::Value file = json::Value::object();
  file["app"] = "Tamrix";
  file["kind"] = "pads";
  file["song"] = std::move(song);
  return json::dump(file);
}

json::Value error_reply(std::string_view error) {
  json::Value r = json::Value::object();
  r["error"] = std::string(error);
  r["ok"] = false;
  return r;
}

json::Value read_tamrix_reply(std::string_view path) {
  auto doc = read_pads_file(path);
  if (!doc) return error_reply(not_a_tamrix_file);
  json::Value song = song_doc_to_value(*doc);
  if (song.is_null()) return error_reply(not_a_tamrix_file);
  json::Value r = json::Value::object();
  r["ok"] = true;
  r["song"] = std::move(song);
  return r;
}

}  // namespace tamrix::commands
