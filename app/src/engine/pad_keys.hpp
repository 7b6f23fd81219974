#pragma once
// Ids and MIDI keys of pad targets: every target of a song gets an id and a valid,
// stable key; new keys come from one pool shared by all songs and are remembered
// in the settings' `keys` so the same target keeps its note across restarts.
#include <string>
#include <string_view>

#include "documents/song_doc.hpp"
#include "engine/engine.hpp"

namespace tamrix::engine {

// The key of one target, remembered under "{hash}/{pad part}/{target id}"; a new
// key is added to `keys` and the settings are saved. Takes the settings lock itself.
std::string remember_pad_keys(Engine& engine, std::string_view hash, std::string_view pad_part,
                              std::string_view target_id);

// Completes, in place and in document order, the missing target and swap ids and
// the missing or invalid MIDI keys of every pad; a pad without targets gains a
// "midi" target "t1". The caller must hold neither the song-table nor the settings lock.
void collect_pad_keys(Engine& engine, SongDoc& doc);

}  // namespace tamrix::engine
