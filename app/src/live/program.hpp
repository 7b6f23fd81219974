#pragma once
// The live program: the engine and the parts beside it, built once at start-up and handed to
// the threads and commands that use them. Nothing of the live program is kept anywhere else, so
// two programs in one process (as tests build them) share nothing.
#include <memory>

#include "engine/engine.hpp"
#include "midi/learn.hpp"
#include "midi/midi_out.hpp"
#include "rescheck/process.hpp"
#include "stemjob/stems_status.hpp"

namespace tamrix::live {

struct Program {
  // The parts for `engine`; the learn part as `learn` configures it.
  explicit Program(std::shared_ptr<engine::Engine> engine, midi::MidiLearn::Config learn = {});
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  const std::shared_ptr<engine::Engine> engine;
  // Every song's split status, the stems job's sending end and the loaded model.
  const std::shared_ptr<stemjob::Stems> stems;
  // The MIDI output the firing loop, the test press and the settings use.
  const std::shared_ptr<midi::MidiOut> midi_out;
  // The MIDI learn periods of the `midi_learn` command.
  const std::shared_ptr<midi::MidiLearn> learn;
  // The Resolume check the `res_check_*` commands start, watch and stop.
  const std::shared_ptr<rescheck::CheckRuns> checks;
};

std::shared_ptr<Program> make_program(std::shared_ptr<engine::Engine> engine,
                                      midi::MidiLearn::Config learn = {});

}  // namespace tamrix::live
