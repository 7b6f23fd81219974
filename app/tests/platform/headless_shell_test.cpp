/*
 * Exercises the windowless shell, which records events where a real window would deliver them, and
 * the reply values that carry a command's answer. Events from several threads must end up in one
 * list, and a sink given at construction must see them in that same order.
 */
#include "platform/headless_shell.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

using tamrix::platform::HeadlessShell;
using tamrix::platform::RecordedEvent;
using tamrix::platform::Reply;

TEST(HeadlessShell, RecordsEventsFromManyThreadsAndFeedsTheSink) {
  std::vector<std::string> seen;
  // The sink appends to a plain vector without a lock, so the test relies on the shell calling it
  // for one event at a time.
  HeadlessShell shell([&](const RecordedEvent& e) { seen.push_back(e.name + "=" + e.payload.dump()); });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&shell, t] {
      for (int i = 0; i < 50; ++i) shell.emit("song-status", {{"t", t}, {"i", i}});
    });
  }
  // Joining first guarantees that "ready" is the last of the 4 * 50 + 1 = 201 events.
  for (auto& th : threads) th.join();
  shell.emit("ready", true);

  const auto events = shell.events();
  ASSERT_EQ(events.size(), 201u);
  EXPECT_EQ(shell.events_named("song-status").size(), 200u);
  EXPECT_EQ(events.back().name, "ready");
  EXPECT_EQ(events.back().payload, true);
  // The sink saw the same events in the same order.
  ASSERT_EQ(seen.size(), events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(seen[i], events[i].name + "=" + events[i].payload.dump());
  }
  // The event is already recorded, so the wait succeeds even with a 1 ms limit.
  EXPECT_TRUE(shell.wait_for_events("ready", 1, std::chrono::milliseconds(1)));
}

TEST(HeadlessShell, KeepsTheFirstExitStatus) {
  HeadlessShell shell;
  EXPECT_FALSE(shell.exit_status());
  EXPECT_TRUE(shell.request_exit(0));
  // The later request is accepted as well, but the status stays 0.
  EXPECT_TRUE(shell.request_exit(3));
  EXPECT_EQ(shell.exit_status(), 0);
  shell.bring_forward();
  EXPECT_EQ(shell.bring_forward_count(), 1);
}

TEST(Reply, JsonReplyIsCompactText) {
  const auto r = Reply::json({{"ok", false}, {"error", "placed"}});
  EXPECT_EQ(r.kind, Reply::Kind::json);
  // The keys come out sorted, not in the order written above.
  EXPECT_EQ(r.text, R"({"error":"placed","ok":false})");
  EXPECT_EQ(Reply::json(nullptr).text, "null");
  EXPECT_EQ(Reply::failure("Command x not found").kind, Reply::Kind::failure);
  EXPECT_EQ(Reply::raw({1, 2}).bytes.size(), 2u);
}

}  // namespace
