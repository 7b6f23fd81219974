// The stems commands as the page calls them.
#include <future>

#include "commands/dispatch.hpp"
#include "commands/program.hpp"
#include "fixture.hpp"
#include "stemjob/stems_status.hpp"

namespace tamrix::test {
namespace {

using platform::Reply;

// Calls go through the real command table over the fixture's engine and headless shell. The base
// class is built before the dispatcher, so both exist when the commands are bound to them.
class StemsCommands : public StemsFixture {
 protected:
  // The program is made once, in the capture, so every command gets the same one.
  StemsCommands()
      : dispatcher(commands::program_commands(*shell, [p = live::make_program(engine)] { return p; }).value(),
                   2) {}

  Reply call(const std::string& name, nlohmann::json args) {
    // The callback shares ownership of the promise, because after a timeout a late reply must
    // still find a live promise to set.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    dispatcher.dispatch(name, std::move(args), [promise](Reply r) { promise->set_value(std::move(r)); });
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << name << ": no reply within 30 s";
      return Reply::failure("no reply in time");
    }
    return future.get();
  }

  commands::Dispatcher dispatcher;
};

TEST_F(StemsCommands, StatusAndMake) {
  const std::string h = "0000000000000c01";
  // Only the error text depends on whether this machine has a model.
  const std::string none = stemjob::find_model() ? R"({"error":"","progress":0.0,"state":"none"})"
                                                 : R"({"error":"no model","progress":0.0,"state":"none"})";
  EXPECT_EQ(call("stems_status", {{"hash", h}}).text, none);
  EXPECT_EQ(call("stems_make", {{"hash", h}}).text, R"({"error":"","progress":0.0,"state":"queued"})");
  // The song is still queued, and the two status reads around the request have sent no event.
  EXPECT_EQ(call("stems_status", {{"hash", h}}).text, R"({"error":"","progress":0.0,"state":"queued"})");
  ASSERT_EQ(shell->events_named("stems").size(), 1u);

  // No split was requested for this hash: the stems file alone makes it ready.
  const std::string split = "0000000000000c02";
  write_stems(split, stems_file(22050, {{"kick", {0.5f}}}));
  EXPECT_EQ(call("stems_status", {{"hash", split}}).text, R"({"error":"","progress":1.0,"state":"ready"})");
}

TEST_F(StemsCommands, AudioIsARawByteReply) {
  const std::string h = "0000000000000c03";
  write_stems(h, stems_file(22050, {{"kick", {0.5f}}, {"bass", {-0.5f, 0.25f}}}));
  const Reply bass = call("stem_audio", {{"hash", h}, {"name", "bass"}});
  ASSERT_EQ(bass.kind, Reply::Kind::bytes) << bass.text;
  // Little-endian throughout: rate 0x5622 = 22050, frame count 2, then 16-bit samples, -0.5 as
  // 0xC000 (-16384) and 0.25 as 0x2000 (8192).
  EXPECT_EQ(bass.bytes, (std::vector<std::uint8_t>{0x22, 0x56, 0, 0, 2, 0, 0, 0, 0x00, 0xC0, 0x00, 0x20}));

  // A malformed hash gets the same answer as a song without a stems file.
  const struct {
    std::string hash;
    const char* name;
    const char* error;
  } failures[] = {{h, "vocals", "no track vocals"},
                  {"0000000000000c04", "bass", "not split yet"},
                  {"not-a-hash", "bass", "not split yet"}};
  for (const auto& f : failures) {
    const Reply r = call("stem_audio", {{"hash", f.hash}, {"name", f.name}});
    EXPECT_EQ(r.kind, Reply::Kind::failure);
    EXPECT_EQ(r.text, f.error);
  }
  EXPECT_TRUE(shell->events_named("stems").empty());  // reads change no status
}

}  // namespace
}  // namespace tamrix::test
