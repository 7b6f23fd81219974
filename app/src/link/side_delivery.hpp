#pragma once
// Where every fired press ends up: a press report goes to the recorder as a "press" datagram
// through the link socket; a press-log entry is appended to the engine's press log (the last
// 300 kept).
#include <variant>

#include "engine/engine.hpp"
#include "engine/records.hpp"
#include "link/datagrams.hpp"

namespace tamrix::link {

using SideMessage = std::variant<engine::PressLogEntry, PressReport>;

// Carries the message out. A log entry goes to `engine`, or, when none is given, to the engine
// of the engine cell (dropped before start-up has published one). A report whose key is not a
// MIDI key text, or that finds no link socket, is dropped; a send error is ignored.
void deliver_side_msg(SideMessage message, engine::Engine* engine = nullptr);

// Appends one entry to the press log, dropping the oldest beyond its capacity.
void append_press_log(engine::Engine& engine, engine::PressLogEntry entry);

}  // namespace tamrix::link
