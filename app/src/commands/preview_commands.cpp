// The local preview: preview_set stores where the page plays, preview_audio gives the
// page its light copy of a song.
#include "commands/bodies.hpp"
#include "commands/pads_file.hpp"
#include "decode/decode.hpp"
#include "engine/presses.hpp"
#include "platform/memory.hpp"
#include "preview/preview.hpp"
#include "storage/files.hpp"

namespace tamrix::commands {

json::Value preview_set_body(engine::Engine& engine, const PreviewReport& report) {
  // One store of every field, so the firing loop sees either the old report or the
  // new one; the start instant makes two equal reports still two different starts.
  engine.preview_state.with([&](engine::PreviewState& p) {
    p.hash = report.hash;
    p.t = report.t;
    p.start = std::max(engine.now(), 0.0);
    p.from = report.from.value_or(report.t);
    p.playing = report.playing;
    p.fire = report.fire;
  });
  engine::engine_rebuild(engine);
  return nullptr;
}

std::expected<std::vector<std::uint8_t>, std::string> preview_audio_body(engine::Engine& engine,
                                                                         std::string_view hash) {
  struct Source {
    std::shared_ptr<const std::vector<std::uint8_t>> audio;
    std::string path;
    std::string name;
    std::string mime;
  };
  std::optional<Source> source = engine.songs.with([&](engine::SongTable& songs) -> std::optional<Source> {
    auto it = songs.find(std::string(hash));
    if (it == songs.end()) return std::nullopt;
    return Source{it->second.audio, it->second.doc.path, it->second.doc.name, it->second.mime};
  });
  if (!source) return std::unexpected(std::string(no_such_song));

  // Read and decoded with no engine lock held: this may take a while for a long song. The
  // file and its samples get mappings of their own, handed back when they are freed below.
  std::optional<platform::SongLengthBuffers> song_length(std::in_place);
  std::vector<std::uint8_t> bytes;
  if (source->audio) {
    bytes = *source->audio;
  } else {
    auto path = path_from_text(source->path);
    if (!path) return std::unexpected(path.error());
    auto read = storage::read_file(*path);
    if (!read) return std::unexpected(io_error_text(read.error()));
    bytes.assign(read->begin(), read->end());
  }
  std::optional<std::string> hint = decode::ext_hint(source->name);
  if (!hint) hint = decode::ext_hint(source->mime);
  std::expected<std::vector<std::uint8_t>, std::string> light;
  {
    auto mono = decode::decode_bytes(std::move(bytes), hint);
    if (!mono) return std::unexpected(mono.error());
    light = preview::preview_bytes(mono->samples, mono->rate);
  }
  song_length.reset();
  // The smaller buffers of the decoding were just freed on this pool worker, whose heap keeps
  // freed memory for reuse; the next song's preview may run on another worker, so every
  // worker's heap would come to hold them with nothing on it reusing them. Given back now.
  platform::return_freed_memory();
  return light;
}

}  // namespace tamrix::commands
