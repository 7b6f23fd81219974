#pragma once
// The bodies of the commands that this build carries, each over an explicit engine
// so tests can run them on an engine of their own. They never throw on bad input:
// every failure of their work is inside the reply value.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/song_doc.hpp"
#include "engine/engine.hpp"
#include "engine/records.hpp"
#include "json/json.hpp"
#include "stemjob/stems_status.hpp"
#include "storage/atomic_write.hpp"

namespace tamrix::midi {
class MidiOut;
}  // namespace tamrix::midi

namespace tamrix::commands {

using stemjob::stems_status_json;

using storage::io_error_text;

// The body of the command `pad_preset`: the named set in the settings' language, as a
// JSON array of pads.
json::Value pad_preset_body(engine::Engine& engine, std::string_view name);

// Song documents.
json::Value get_song_body(engine::Engine& engine, std::string_view hash);
json::Value get_doc_body(engine::Engine& engine, std::string_view hash);
// Stores and applies a whole song document: the engine keeps the stored audio path
// (and the stored duration when the new one is not positive), fills pad ids, target
// ids and MIDI keys, replaces its copy and writes the song file, then either queues
// a new analysis (tempo hint or beats per bar changed) or recomputes the presses,
// and pushes the cue document.
json::Value reload_song(engine::Engine& engine, SongDoc doc);

// Settings.
json::Value set_settings_body(midi::MidiOut& midi_out, engine::Engine& engine, const json::Value& patch);

// Pads exchange file.
json::Value export_song_body(engine::Engine& engine, std::string_view hash, std::string_view path);
json::Value import_pads_body(engine::Engine& engine, std::string_view hash, std::string_view path);

// Songs and the press log.
json::Value open_files_body(engine::Engine& engine, const std::vector<std::string>& paths);
json::Value get_presses_body(engine::Engine& engine, std::string_view hash);
json::Value get_log_body(engine::Engine& engine, std::uint64_t since);
json::Value reanalyze_body(engine::Engine& engine, std::string_view hash);
json::Value remove_song_body(engine::Engine& engine, std::string_view hash);
json::Value app_info_body(engine::Engine& engine);

// Hands `path`, made absolute, to `opener` as its one argument (no shell), so a path
// beginning with "-" cannot become an option: {"ok": true} when the opener started.
json::Value open_path_body(std::string_view path, std::string_view opener);

// The local preview. preview_set replaces the whole preview report (`from` defaults to
// `t`, the start instant is now) and rebuilds the plan; it replies null.
struct PreviewReport {
  std::string hash;
  bool playing = false;
  double t = 0.0;
  bool fire = false;
  std::optional<double> from;
};
json::Value preview_set_body(engine::Engine& engine, const PreviewReport& report);
// The song's audio read again and reduced to the preview bytes, or the failure text
// ("no such song", the read failure, the decoder's text).
std::expected<std::vector<std::uint8_t>, std::string> preview_audio_body(engine::Engine& engine,
                                                                         std::string_view hash);

// The recorder's UDP port: TAMRIX_TC_PORT when it is decimal digits (one leading
// "+" allowed) of at most 65535, else 47404. Read anew at every call.
std::uint16_t tc_port();

}  // namespace tamrix::commands
