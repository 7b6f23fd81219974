// Two live programs in one process share no part: what one program's part holds, the other's
// does not see.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "documents/settings.hpp"
#include "live/program.hpp"
#include "osc/osc.hpp"
#include "platform/headless_shell.hpp"
#include "test_support/temp_dir.hpp"

namespace tamrix::test {
namespace {

constexpr std::uint16_t kPort = 9000;

// Every lookup finds the loopback address, on the calling thread, so a program's cache is
// filled before its resolve returns.
osc::ResolverHooks loopback_resolver() {
  return {[](const std::string&, std::uint16_t port) { return osc::system_lookup("127.0.0.1", port); },
          [](std::function<void()> body) {
            body();
            return true;
          }};
}

// A learn part that listens to no MIDI system and finds no Resolume shortcuts.
midi::MidiLearn::Config quiet_learn() {
  return {{}, [] { return resfiles::ResolumeMidiMap{}; }};
}

std::shared_ptr<live::Program> program_in(const std::filesystem::path& dir) {
  return live::make_program(
      engine::make_engine(dir, default_settings(), platform::steady_clock(), loopback_resolver()),
      quiet_learn());
}

TEST(LivePrograms, APartChangedInOneIsNotSeenByTheOther) {
  test_support::TempDir tmp;
  platform::HeadlessShell shell;
  const auto a = program_in(tmp.path() / "a");
  const auto b = program_in(tmp.path() / "b");
  const std::string hash = "00000000000000a1";

  struct Part {
    const char* name;
    std::function<void(live::Program&)> change;
    // Whether the program's part holds the change (may itself fill that part).
    std::function<bool(live::Program&)> holds;
  };
  const Part parts[] = {
      {"stems status",
       [&](live::Program& p) {
         stemjob::set_stems_status(*p.stems, *p.engine, hash, engine::StemsState::working, "", 0.5f);
       },
       [&](live::Program& p) { return stemjob::stored_stems_status(*p.stems, hash).has_value(); }},
      {"host cache", [](live::Program& p) { (void)p.engine->osc.resolve("crosstalk.test", kPort); },
       // A host that is not cached yet is not resolved by this call.
       [](live::Program& p) { return p.engine->osc.resolve("crosstalk.test", kPort).has_value(); }},
      {"learn session", [&](live::Program& p) { (void)p.learn->start(shell, true); },
       [](live::Program& p) { return p.learn->active(); }},
  };
  for (const Part& part : parts) {
    SCOPED_TRACE(part.name);
    part.change(*a);
    EXPECT_TRUE(part.holds(*a));
    EXPECT_FALSE(part.holds(*b));
  }
  (void)a->learn->start(shell, false);
}

}  // namespace
}  // namespace tamrix::test
