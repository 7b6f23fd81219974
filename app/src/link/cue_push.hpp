#pragma once
// The cue document: what each MIDI key the program plays stands for (pad name and colour, how
// it is pressed, the OSC messages that press and release it), and its push to the recorder's
// "/pads". One push worker "tmx-pads" posts the newest document built: at most one request is
// in flight, and a document is never sent after a newer one.
#include <cstdint>
#include <expected>
#include <string>

#include "engine/engine.hpp"
#include "json/json.hpp"

namespace tamrix::link {

json::Value build_cue_doc(engine::Engine& engine);

// Builds the document and hands it to the push worker when the recorder is linked and its HTTP
// port known; nothing otherwise. Never waits on the network.
void spawn_cue_push(engine::Engine& engine);

// One POST of `text` to the recorder's "/pads" at 127.0.0.1:port; the failure's text when it
// did not reach the recorder or the recorder refused it (a status outside 2xx). The push
// worker says in one "[Tamrix] " line when pushes start failing, and in one when a push
// works again.
std::expected<void, std::string> run_pads_push(const std::string& text, std::uint16_t port);

// Whether the last push failed (and its line was said).
bool cue_push_failing();

inline constexpr const char* pads_thread_name = "tmx-pads";

}  // namespace tamrix::link
