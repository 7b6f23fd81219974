/*
 * Drives the stems status calls against one fixture: the lookup that weighs a stored entry, the
 * file on disk and the model finder, the request that queues a split, and the throttled progress
 * reporter. A test passes a song hash through these calls and checks the returned status, the
 * hashes that arrive on the job channel, or the "stems" events the fixture's shell recorded. A
 * JobChannel must be in place before a request whose hash the test wants to receive. Entries live
 * in the stems part, apart from the files, so the two can disagree, and several tests set up just
 * that.
 */
#include "stemjob/stems_status.hpp"

#include <cmath>
#include <limits>

#include "fixture.hpp"
#include "platform/clock.hpp"

namespace tamrix::test {
namespace {

using Json = nlohmann::json;
using StatusTest = StemsFixture;
using stemjob::StemsStatus;

// Stands for a model that is found: where kNoModel makes the lookup answer "no model", this one
// leaves the error text empty.
const stemjob::ModelFinder kSomeModel = [] { return std::optional<std::filesystem::path>("/models/m.onnx"); };

// The job channel's receiving end for one test; the stems part's sending end is emptied after.
class JobChannel {
 public:
  // Keeps a reference, so the stems part must outlive this object; a local in a test body is
  // destroyed before the fixture's members.
  explicit JobChannel(stemjob::Stems& stems) : stems_(stems) {
    auto [tx, rx] = engine::make_channel<std::string>();
    stemjob::set_stems_job_sender(stems_, std::move(tx));
    // The channel pair is made inside the body, so the receiver starts as an empty optional and is
    // filled here.
    rx_.emplace(std::move(rx));
  }
  ~JobChannel() { stemjob::set_stems_job_sender(stems_, std::nullopt); }
  // Takes what has arrived without waiting and leaves the channel empty, so a second call shows
  // only what was sent since the first.
  std::vector<std::string> drain() {
    std::vector<std::string> out;
    while (auto h = rx_->try_recv()) out.push_back(*h);
    return out;
  }

 private:
  stemjob::Stems& stems_;
  std::optional<engine::Receiver<std::string>> rx_;
};

// Progress is compared as a double. A float such as 0.01f must be widened from the float by the
// caller, since the literal 0.01 is a different double.
Json event(const std::string& hash, const char* state, double progress, const char* error = "") {
  return Json{{"hash", hash}, {"state", state}, {"progress", progress}, {"error", error}};
}

TEST_F(StatusTest, JsonForm) {
  // The library's default object sorts its keys, which fixes the order in the text; 0.5 is exact
  // in binary, so it prints short.
  EXPECT_EQ(stemjob::stems_status_json(StemsStatus{engine::StemsState::working, 0.5f, ""}).dump(),
            R"({"error":"","progress":0.5,"state":"working"})");
  // JSON has no NaN, and the library writes it as null.
  EXPECT_EQ(stemjob::stems_status_json(
                StemsStatus{engine::StemsState::error, std::numeric_limits<float>::quiet_NaN(), "x"})
                .dump(),
            R"({"error":"x","progress":null,"state":"error"})");
}

TEST_F(StatusTest, EveryStateIsWrittenAsItsText) {
  const std::pair<engine::StemsState, const char*> cases[] = {{engine::StemsState::none, "none"},
                                                              {engine::StemsState::queued, "queued"},
                                                              {engine::StemsState::working, "working"},
                                                              {engine::StemsState::ready, "ready"},
                                                              {engine::StemsState::error, "error"}};
  for (const auto& [state, text] : cases)
    EXPECT_EQ(stemjob::stems_status_json(StemsStatus{state, 0.0f, ""}).at("state"), text) << text;
}

TEST_F(StatusTest, WithoutEntryTheFileAndTheModelDecide) {
  const std::string h = "0000000000000b01";
  // With neither entry nor file the state is none, and the error text alone tells whether a model
  // was found.
  EXPECT_EQ(stemjob::stems_status(*stems, *engine, h, kNoModel),
            (StemsStatus{engine::StemsState::none, 0.0f, "no model"}));
  EXPECT_EQ(stemjob::stems_status(*stems, *engine, h, kSomeModel),
            (StemsStatus{engine::StemsState::none, 0.0f, ""}));
  write_stems(h, stems_file(22050, {{"kick", {0.1f}}}));
  // A readable file outranks the missing model: the call that answered "no model" above now
  // answers ready with full progress.
  EXPECT_EQ(stemjob::stems_status(*stems, *engine, h, kNoModel),
            (StemsStatus{engine::StemsState::ready, 1.0f, ""}));
  EXPECT_FALSE(stemjob::stored_stems_status(*stems, h));  // answered, not stored
  EXPECT_TRUE(shell->events_named("stems").empty());
}

TEST_F(StatusTest, ADamagedFileCountsAsAbsentAndIsSplitAgain) {
  JobChannel jobs{*stems};
  const std::string h = "0000000000000b02";
  // The right magic followed by two bytes: the header breaks off, so the magic alone does not make
  // a file count.
  write_stems(h, {'T', 'M', 'X', 'S', 'T', 'E', 'M', '1', 0, 0});
  EXPECT_EQ(stemjob::stems_status(*stems, *engine, h, kSomeModel).state, engine::StemsState::none);
  EXPECT_EQ(stemjob::stems_make(*stems, *engine, h, kSomeModel),
            (StemsStatus{engine::StemsState::queued, 0.0f, ""}));
  EXPECT_EQ(jobs.drain(), std::vector<std::string>{h});
}

TEST_F(StatusTest, MakeQueuesOnceAndAnnouncesIt) {
  JobChannel jobs{*stems};
  const std::string h = "0000000000000b03";
  // A missing model does not stop the request: the hash is queued with an empty error text.
  EXPECT_EQ(stemjob::stems_make(*stems, *engine, h, kNoModel),
            (StemsStatus{engine::StemsState::queued, 0.0f, ""}));
  EXPECT_EQ(jobs.drain(), std::vector<std::string>{h});
  const auto events = shell->events_named("stems");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, event(h, "queued", 0.0));

  // Queued, working or ready: asking again changes nothing.
  EXPECT_EQ(stemjob::stems_make(*stems, *engine, h, kNoModel).state, engine::StemsState::queued);
  stemjob::set_stems_status(*stems, *engine, h, engine::StemsState::working, "", 0.4f);
  EXPECT_EQ(stemjob::stems_make(*stems, *engine, h, kNoModel),
            (StemsStatus{engine::StemsState::working, 0.4f, ""}));
  // The file is written before the entry says ready, because a ready entry counts only while its
  // file is there.
  write_stems(h, stems_file(22050, {{"kick", {0.1f}}}));
  stemjob::set_stems_status(*stems, *engine, h, engine::StemsState::ready, "", 1.0f);
  EXPECT_EQ(stemjob::stems_make(*stems, *engine, h, kNoModel).state, engine::StemsState::ready);
  // The first drain emptied the channel, so an empty result here means the three later requests
  // sent nothing.
  EXPECT_TRUE(jobs.drain().empty());
  // One event from the first request and one from each of the two set_stems_status calls; the
  // repeated requests add none.
  EXPECT_EQ(shell->events_named("stems").size(), 3u);
  EXPECT_EQ(shell->events_named("stems")[2].payload, event(h, "ready", 1.0));
}

TEST_F(StatusTest, AFailedSplitIsTriedAgain) {
  JobChannel jobs{*stems};
  const std::string h = "0000000000000b04";
  stemjob::set_stems_status(*stems, *engine, h, engine::StemsState::error, "model run: boom", 0.0f);
  // The stored error is returned as it stands. Without the entry, the same call would give none
  // with an empty text.
  EXPECT_EQ(stemjob::stems_status(*stems, *engine, h, kSomeModel),
            (StemsStatus{engine::StemsState::error, 0.0f, "model run: boom"}));
  EXPECT_EQ(stemjob::stems_make(*stems, *engine, h, kSomeModel).state, engine::StemsState::queued);
  EXPECT_EQ(jobs.drain(), std::vector<std::string>{h});
  EXPECT_EQ(shell->events_named("stems").back().payload, event(h, "queued", 0.0));
}

TEST_F(StatusTest, AReadyEntryWhoseFileIsGoneIsPassedOver) {
  JobChannel jobs{*stems};
  const std::string h = "0000000000000b05";
  write_stems(h, stems_file(22050, {{"kick", {0.1f}}}));
  stemjob::set_stems_status(*stems, *engine, h, engine::StemsState::ready, "", 1.0f);
  EXPECT_EQ(stemjob::stems_status(*stems, *engine, h, kNoModel).state, engine::StemsState::ready);
  std::filesystem::remove(file_of(h));
  // The lookup falls through to the answer for a song without an entry.
  EXPECT_EQ(stemjob::stems_status(*stems, *engine, h, kNoModel),
            (StemsStatus{engine::StemsState::none, 0.0f, "no model"}));
  EXPECT_EQ(stemjob::stored_stems_status(*stems, h)->state, engine::StemsState::ready);  // left in the table
  EXPECT_EQ(stemjob::stems_make(*stems, *engine, h, kNoModel).state, engine::StemsState::queued);
  EXPECT_EQ(jobs.drain(), std::vector<std::string>{h});
}

TEST_F(StatusTest, WithoutAJobChannelTheSplitStaysQueued) {
  // With no sender the hash has nowhere to go, yet the request still records the queued entry that
  // the next lookup finds.
  stemjob::set_stems_job_sender(*stems, std::nullopt);
  const std::string h = "0000000000000b06";
  EXPECT_EQ(stemjob::stems_make(*stems, *engine, h, kSomeModel).state, engine::StemsState::queued);
  EXPECT_EQ(stemjob::stems_status(*stems, *engine, h, kSomeModel).state, engine::StemsState::queued);
}

TEST_F(StatusTest, AnyTextGetsAnEntryButNoFileIsLookedAt) {
  JobChannel jobs{*stems};
  const std::string bad = "../../etc/x";
  EXPECT_EQ(stemjob::stems_status(*stems, *engine, bad, kSomeModel),
            (StemsStatus{engine::StemsState::none, 0.0f, ""}));
  EXPECT_EQ(stemjob::stems_make(*stems, *engine, bad, kSomeModel).state, engine::StemsState::queued);
  EXPECT_EQ(jobs.drain(), std::vector<std::string>{bad});  // the job answers "no such song"
}

TEST_F(StatusTest, WithoutAnApplicationHandleNothingIsSent) {
  auto quiet = engine::make_engine(tmp.path() / "quiet", default_settings());
  // The entry goes into the stems part whichever engine is passed; the engine matters only for the
  // announcement.
  stemjob::set_stems_status(*stems, *quiet, "0000000000000b07", engine::StemsState::working, "", 0.2f);
  EXPECT_EQ(stemjob::stored_stems_status(*stems, "0000000000000b07"),
            (StemsStatus{engine::StemsState::working, 0.2f, ""}));
  EXPECT_TRUE(shell->events_named("stems").empty());
}

TEST_F(StatusTest, ProgressIsThrottledAndEarlyReportsAreDropped) {
  // Time moves only through advance, so the 250 ms limit can be tested to the millisecond without
  // sleeping.
  platform::ManualClock clock;
  const std::string h = "0000000000000b08";
  // The interval runs from construction, so even the first report has to wait for it.
  stemjob::StemsProgress progress(*stems, *engine, h, clock);
  using std::chrono::milliseconds;
  clock.advance(milliseconds(250));
  stemjob::stems_progress(progress, 0.3f);  // 250 ms: not yet
  EXPECT_TRUE(shell->events_named("stems").empty());
  clock.advance(milliseconds(1));
  stemjob::stems_progress(progress, 0.0f);  // 251 ms: reported, raised to the floor
  clock.advance(milliseconds(100));
  stemjob::stems_progress(progress, 0.5f);  // 100 ms after it: dropped, not delayed
  clock.advance(milliseconds(150));
  // Dropped reports do not restart the interval: 100 + 150 ms since the accepted report is exactly
  // 250, and the limit must be exceeded. The next call comes at 550 ms and passes.
  stemjob::stems_progress(progress, 0.6f);  // 250 ms after it: still dropped
  clock.advance(milliseconds(300));
  stemjob::stems_progress(progress, 1.0f);  // lowered to the ceiling
  const auto events = shell->events_named("stems");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload, event(h, "working", static_cast<double>(0.01f)));
  EXPECT_EQ(events[1].payload, event(h, "working", static_cast<double>(0.99f)));
  // The entry holds the same limited value as the event, so a lookup and a listener agree.
  EXPECT_EQ(stemjob::stored_stems_status(*stems, h), (StemsStatus{engine::StemsState::working, 0.99f, ""}));
}

}  // namespace
}  // namespace tamrix::test
