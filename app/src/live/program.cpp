/*
 * Builds the program's parts around a given engine and hands them out as one shared object.
 */
#include "live/program.hpp"

namespace tamrix::live {

// The members are const pointers, so they are set here and cannot be replaced later.
Program::Program(std::shared_ptr<engine::Engine> e, midi::MidiLearn::Config learn_config)
    : engine(std::move(e)),
      stems(std::make_shared<stemjob::Stems>()),
      midi_out(std::make_shared<midi::MidiOut>()),
      learn(std::make_shared<midi::MidiLearn>(std::move(learn_config))),
      checks(std::make_shared<rescheck::CheckRuns>()) {}

std::shared_ptr<Program> make_program(std::shared_ptr<engine::Engine> engine, midi::MidiLearn::Config learn) {
  return std::make_shared<Program>(std::move(engine), std::move(learn));
}

}  // namespace tamrix::live
