#pragma once
// Records that the engine holds but whose readers and operations belong to the
// recorder link and the show clock: only their data and starting values live here,
// so the engine can be built before those modules.
#include "show/show_clock.hpp"
#include "show/tc_state.hpp"

namespace tamrix::engine {

// The show clock lives in the core's show module; the engine holds it under its lock.
using ShowClock = show::ShowClock;
using show::ClockReading;
using show::pos_at;

// The recorder's project records live in the core's show module beside their reader.
using show::CueMode;
using show::TcCue;
using show::TcFolder;
using show::TcLtc;
using show::TcMsg;
using show::TcMusic;
using show::TcOut;
using show::TcRec;
using show::TcState;

}  // namespace tamrix::engine
