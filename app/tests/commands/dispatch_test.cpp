/*
 * Exercises command dispatch from table building to reply. The tests build a small table of
 * commands, hand it to a dispatcher with a pool of two or four threads, and read the outcome
 * through a responder. Commands marked `Runs::main` reply before `invoke` returns, while those
 * marked `Runs::task` reply from another thread, so their tests wait on a future. An atomic
 * counter shared by the handlers shows whether a body got past its arguments. The last two tests
 * check the table alone.
 */
#include "commands/dispatch.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

using nlohmann::json;
using tamrix::commands::Args;
using tamrix::commands::Command;
using tamrix::commands::CommandTable;
using tamrix::commands::Dispatcher;
using tamrix::commands::Runs;
using tamrix::platform::Payload;
using tamrix::platform::Reply;

// Collects the one reply of a call. The promise is shared with the responder, so a
// reply that comes after the test gave up waiting lands nowhere harmful.
struct Outcome {
  // Declared before `future`, whose initializer reads it: members are initialized in declaration
  // order.
  std::shared_ptr<std::promise<Reply>> promise = std::make_shared<std::promise<Reply>>();
  std::future<Reply> future = promise->get_future();
  tamrix::platform::Responder responder() {
    // A promise takes one value, so a second reply to the same call would make `set_value` throw.
    return [p = promise](Reply r) { p->set_value(std::move(r)); };
  }
  // The reply, or a failure of the test when none comes in time.
  Reply get() {
    // The bounded wait turns a lost reply into a test failure instead of a hang.
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "no reply within 20 s";
      return Reply::failure("no reply in time");
    }
    // Empties the future, so `get` works once per Outcome.
    return future.get();
  }
};

// The table of `commands`, which the test expects to pass the check.
CommandTable table_of(std::vector<Command> commands) {
  auto table = CommandTable::build(std::move(commands));
  EXPECT_TRUE(table) << table.error();
  return std::move(table).value();
}

// The handlers keep the bare pointer, so each test declares its counter before the dispatcher and
// it is destroyed after it. A handler counts only once its argument is accepted; a rejected call
// leaves the counter alone.
std::vector<Command> test_commands(std::atomic<int>* runs) {
  return {
      {"echo_since", Runs::main,
       [runs](const Args& a) {
         auto since = a.u64("since");
         if (!since) return Reply::failure(since.error());
         ++*runs;
         // Only the key that was read goes into the reply, so unknown keys in the payload leave no
         // trace.
         return Reply::json(json{{"since", *since}});
       }},
      {"thread_id", Runs::task,
       [runs](const Args& a) {
         auto hash = a.text("hash");
         if (!hash) return Reply::failure(hash.error());
         ++*runs;
         std::ostringstream id;
         // A thread id has no portable number, but it can be streamed, and the text compares equal
         // for the same thread.
         id << std::this_thread::get_id();
         return Reply::json(json{{"thread", id.str()}, {"hash", *hash}});
       }},
      {"throws", Runs::task, [](const Args&) -> Reply { throw std::runtime_error("boom"); }},
      {"throws_sync", Runs::main, [](const Args&) -> Reply { throw std::logic_error("bad"); }},
      {"no_args", Runs::main, [](const Args&) { return Reply::json(nullptr); }},
  };
}

TEST(Dispatcher, UnknownNamesAreNotHandled) {
  std::atomic<int> runs = 0;
  Dispatcher d(table_of(test_commands(&runs)), 2);
  // Near misses of `echo_since`: wrong case, trailing space, nothing at all, and a mere prefix.
  for (const char* name : {"Echo_since", "echo_since ", "", "echo"}) {
    bool replied = false;
    // For an unknown name `invoke` returns false and leaves the responder uncalled; `dispatch`
    // answers the same name with a failure reply.
    EXPECT_FALSE(d.invoke(name, json::object(), [&](Reply) { replied = true; })) << name;
    EXPECT_FALSE(replied);
    Outcome o;
    d.dispatch(name, json::object(), o.responder());
    const Reply r = o.get();
    EXPECT_EQ(r.kind, Reply::Kind::failure);
    EXPECT_EQ(r.text, std::string("Command ") + name + " not found");
  }
  EXPECT_EQ(runs, 0);
}

TEST(Dispatcher, SynchronousCommandRepliesBeforeInvokeReturns) {
  std::atomic<int> runs = 0;
  Dispatcher d(table_of(test_commands(&runs)), 2);
  std::optional<Reply> reply;
  EXPECT_TRUE(d.invoke("echo_since", json{{"since", 5}, {"extra", "ignored"}}, [&](Reply r) { reply = r; }));
  // Checked with no wait, which holds only because a `Runs::main` command replies on the caller's
  // thread.
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->text, R"({"since":5})");
  // A command without arguments accepts any payload, raw bytes included.
  reply.reset();
  EXPECT_TRUE(d.invoke("no_args", std::vector<std::uint8_t>{1, 2, 3}, [&](Reply r) { reply = r; }));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->text, "null");
}

TEST(Dispatcher, ArgumentErrorsRejectBeforeTheBodyRuns) {
  std::atomic<int> runs = 0;
  Dispatcher d(table_of(test_commands(&runs)), 2);
  struct Case {
    const char* command;
    Payload payload;
    const char* text;
  };
  // A null payload counts as a missing key, but a null under the key is a type error. Likewise -1
  // is an integer out of range, hence "invalid value", whereas 1.5 and "5" are of the wrong type,
  // hence "invalid type".
  const Case cases[] = {
      {"echo_since", json::object(),
       "invalid args `since` for command `echo_since`: command echo_since missing required key since"},
      {"echo_since", json(nullptr),
       "invalid args `since` for command `echo_since`: command echo_since missing required key since"},
      {"echo_since", json{{"since", -1}},
       "invalid args `since` for command `echo_since`: invalid value: integer `-1`, expected u64"},
      {"echo_since", json{{"since", 1.5}},
       "invalid args `since` for command `echo_since`: invalid type: floating point `1.5`, expected u64"},
      {"echo_since", json{{"since", "5"}},
       "invalid args `since` for command `echo_since`: invalid type: string \"5\", expected u64"},
      {"echo_since", std::vector<std::uint8_t>{0},
       "invalid args `since` for command `echo_since`: command echo_since expected a value for key since but "
       "the "
       "IPC call used a bytes payload"},
      {"thread_id", json{{"hash", 7}},
       "invalid args `hash` for command `thread_id`: invalid type: integer `7`, expected a string"},
      {"thread_id", json{{"hash", nullptr}},
       "invalid args `hash` for command `thread_id`: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    Outcome o;
    // True means the name was found, even though the call itself ends in a failure reply.
    EXPECT_TRUE(d.invoke(c.command, c.payload, o.responder()));
    const Reply r = o.get();
    EXPECT_EQ(r.kind, Reply::Kind::failure);
    EXPECT_EQ(r.text, c.text);
  }
  d.join();
  EXPECT_EQ(runs, 0);
}

TEST(Dispatcher, TasksRunOffTheCallerAndConcurrently) {
  std::atomic<int> runs = 0;
  Dispatcher d(table_of(test_commands(&runs)), 4);
  std::ostringstream me;
  me << std::this_thread::get_id();
  std::vector<std::unique_ptr<Outcome>> outcomes;
  // All 16 calls are handed over before the first reply is read, so they can overlap on the 4
  // threads.
  for (int i = 0; i < 16; ++i) {
    outcomes.push_back(std::make_unique<Outcome>());
    EXPECT_TRUE(d.invoke("thread_id", json{{"hash", std::to_string(i)}}, outcomes.back()->responder()));
  }
  for (int i = 0; i < 16; ++i) {
    const Reply r = outcomes[static_cast<std::size_t>(i)]->get();
    ASSERT_EQ(r.kind, Reply::Kind::json);
    const json v = json::parse(r.text);
    // The calling thread is still alive, so no pool thread can carry its id.
    EXPECT_NE(v["thread"], me.str());
    // Ties each reply to its own call, whatever order the tasks finished in.
    EXPECT_EQ(v["hash"], std::to_string(i));
  }
  // Each task counts before it replies, so with 16 replies in hand the count is final.
  EXPECT_EQ(runs, 16);
}

TEST(Dispatcher, TwoTasksCanRunAtTheSameTime) {
  // Each task waits for the other to start: this finishes only when both run at once.
  std::atomic<int> started = 0;
  // `started` only grows, so whichever task sees 2 first can leave without stranding the other.
  auto meet = [&started](const Args&) {
    ++started;
    // With a single worker the first task would spin alone; the limit lets it end with false.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (started.load() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    return Reply::json(started.load() >= 2);
  };
  Dispatcher d(table_of({{"meet", Runs::task, meet}}), 2);
  Outcome a, b;
  d.invoke("meet", json::object(), a.responder());
  d.invoke("meet", json::object(), b.responder());
  EXPECT_EQ(a.get().text, "true");
  EXPECT_EQ(b.get().text, "true");
}

TEST(Dispatcher, ExceptionsBecomeFailureReplies) {
  std::atomic<int> runs = 0;
  Dispatcher d(table_of(test_commands(&runs)), 2);
  Outcome a;
  EXPECT_TRUE(d.invoke("throws", json::object(), a.responder()));
  Reply r = a.get();
  EXPECT_EQ(r.kind, Reply::Kind::failure);
  EXPECT_EQ(r.text, "command throws failed: boom");
  Outcome b;
  // The handler throws on the calling thread, yet `invoke` returns normally and the exception's
  // text arrives in the reply.
  EXPECT_TRUE(d.invoke("throws_sync", json::object(), b.responder()));
  r = b.get();
  EXPECT_EQ(r.kind, Reply::Kind::failure);
  EXPECT_EQ(r.text, "command throws_sync failed: bad");
  // The pool survives and serves the next call.
  Outcome c;
  d.invoke("thread_id", json{{"hash", "x"}}, c.responder());
  EXPECT_EQ(c.get().kind, Reply::Kind::json);
}

TEST(Dispatcher, AfterJoinTasksAreRefusedWithAReply) {
  std::atomic<int> runs = 0;
  Dispatcher d(table_of(test_commands(&runs)), 2);
  d.join();
  Outcome o;
  // Still true, since the name is known; the refusal arrives through the responder.
  EXPECT_TRUE(d.invoke("thread_id", json{{"hash", "x"}}, o.responder()));
  EXPECT_EQ(o.get().kind, Reply::Kind::failure);
  EXPECT_EQ(runs, 0);
}

TEST(CommandTable, FaultyTablesAreRefusedWhenBuilt) {
  const auto ok = [](const Args&) { return Reply::json(nullptr); };
  struct Case {
    const char* label;
    std::vector<Command> commands;
    const char* error;
  };
  // The duplicate is neither adjacent nor of the same `Runs` kind, so the name alone must decide.
  // Entries are numbered from 0: the nameless second one is "entry 1".
  const Case cases[] = {
      {"missing handler",
       {{"first", Runs::main, ok}, {"second", Runs::task, nullptr}},
       "command table: command second has no handler"},
      {"duplicate name",
       {{"first", Runs::main, ok}, {"second", Runs::task, ok}, {"first", Runs::task, ok}},
       "command table: command first is listed twice"},
      {"empty name", {{"first", Runs::main, ok}, {"", Runs::main, ok}}, "command table: entry 1 has no name"},
  };
  for (const auto& c : cases) {
    const auto table = CommandTable::build(c.commands);
    ASSERT_FALSE(table) << c.label;
    EXPECT_EQ(table.error(), c.error) << c.label;
  }
}

TEST(CommandTable, KeepsTheOrderAndFindsByExactName) {
  const auto ok = [](const Args&) { return Reply::json(nullptr); };
  // Listed as b, then a, so that a table sorting its entries would fail the checks below.
  const CommandTable table = table_of({{"b", Runs::task, ok}, {"a", Runs::main, ok}});
  ASSERT_EQ(table.entries().size(), 2u);
  EXPECT_EQ(table.entries()[0].name, "b");
  EXPECT_EQ(table.entries()[1].name, "a");
  // Stops the test here on a null result, which the next line would dereference.
  ASSERT_NE(table.find("b"), nullptr);
  EXPECT_EQ(table.find("b")->runs, Runs::task);
  EXPECT_EQ(table.find("B"), nullptr);
  EXPECT_EQ(table.find("b "), nullptr);
  EXPECT_EQ(table.find(""), nullptr);
}

}  // namespace
