// tamrix-driver: a test tool, not part of the program. It runs the program's
// start-up without a window against the data directory of TAMRIX_DATA_DIR, then
// reads one JSON object per line on standard input,
//   {"id": any, "cmd": name, "args": {...}}   (or "bytes": base64 for a byte payload)
// and writes one JSON line per outcome on standard output, flushed at once:
//   {"id": ..., "reply": value}   a JSON reply
//   {"bytes": base64, "id": ...}  a raw-bytes reply
//   {"error": text, "id": ...}    a rejected call
//   {"event": name, "payload": value}  every event the program emits
// TAMRIX_DRIVER_LEARN_SECONDS, when set, is the length of a MIDI learn period in seconds.
// Replies of asynchronous commands may come in any order. At the end of input, or
// once quit_app has replied (input may stay open), it stops reading, waits for the
// replies still due, joins the command workers, runs the shutdown and exits with 0
// (or the status of the exit request).
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base64.hpp"
#include "commands/dispatch.hpp"
#include "platform/memory.hpp"
#include "commands/program.hpp"
#include "engine/engine.hpp"
#include "midi/learn.hpp"
#include "startup/entry.hpp"
#include "startup/startup.hpp"
#include "platform/headless_shell.hpp"
#include "json/json.hpp"

namespace {

using Json = nlohmann::json;
using tamrix::platform::Reply;

std::mutex output_lock;

void write_line(const std::string& line) {
  std::lock_guard hold(output_lock);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Counts the replies still due.
class Pending {
 public:
  void add() {
    std::lock_guard hold(lock_);
    ++count_;
  }
  void done() {
    std::lock_guard hold(lock_);
    --count_;
    changed_.notify_all();
  }
  void wait_all() {
    std::unique_lock hold(lock_);
    changed_.wait(hold, [&] { return count_ == 0; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  long count_ = 0;
};

std::string reply_line(const Json& id, const Reply& reply) {
  using tamrix::json::dump;
  switch (reply.kind) {
    case Reply::Kind::json:
      // The reply text is already compact JSON with its keys in byte order.
      return "{\"id\":" + dump(id) + ",\"reply\":" + reply.text + "}";
    case Reply::Kind::bytes:
      return dump(Json{{"id", id}, {"bytes", tamrix::driver::base64_encode(reply.bytes)}});
    case Reply::Kind::failure:
      break;
  }
  return dump(Json{{"id", id}, {"error", reply.text}});
}

}  // namespace

static int run_driver(int argc, char** argv) {
  using namespace tamrix;
  platform::keep_freed_memory_for_reuse();
  // Started as the program starts its check child: the same command-line mode as the program.
  const std::vector<std::string_view> args(argv, argv + argc);
  if (const startup::Mode mode = startup::choose_mode(args); mode.kind == startup::ModeKind::resolume_check)
    return startup::run_resolume_check_mode(mode.check_args);

  auto shell = std::make_shared<platform::HeadlessShell>([](const platform::RecordedEvent& e) {
    write_line(e.text.empty() ? platform::event_text(e.name, e.payload)
                              : platform::event_text_raw(e.name, e.text));
  });

  // The program's own start-up sequence, with the headless shell in place of the window.
  const std::shared_ptr<live::Program> program = startup::run_setup(shell);

  // Tests that wait for a learn period's timeout shorten the period (whole seconds).
  if (const char* secs = std::getenv("TAMRIX_DRIVER_LEARN_SECONDS"))
    if (const auto n = std::strtoul(secs, nullptr, 10); n > 0 && n <= 3600)
      program->learn->set_period_seconds(static_cast<unsigned>(n));

  auto table = commands::program_commands(*shell, [program] { return program; });
  if (!table) {
    std::fprintf(stderr, "tamrix-driver: %s\n", table.error().c_str());
    return 1;
  }
  Pending pending;
  {
    commands::Dispatcher dispatcher(std::move(*table));
    std::string line;
    // quit_app runs on this thread, so its exit request is seen before the next read.
    while (!shell->exit_status() && std::getline(std::cin, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      // The program's own reader: nesting is limited, so no line can exhaust the stack.
      tamrix::json::BigIntegers big_integers;
      auto parsed = tamrix::json::parse(line, big_integers);
      const Json request = parsed ? std::move(*parsed) : Json();
      Json id = nullptr;
      if (request.is_object() && request.contains("id")) id = request["id"];
      if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
        write_line(reply_line(id, Reply::failure("driver: a line must be an object with a text \"cmd\"")));
        continue;
      }
      platform::Payload payload = Json::object();
      if (request.contains("bytes")) {
        const Json& b = request["bytes"];
        auto bytes = b.is_string() ? driver::base64_decode(b.get<std::string>()) : std::nullopt;
        if (!bytes) {
          write_line(reply_line(id, Reply::failure("driver: \"bytes\" must be base64 text")));
          continue;
        }
        payload = std::move(*bytes);
      } else if (request.contains("args")) {
        payload = request["args"];
        payload.big_integers = big_integers.member("args");
      }
      pending.add();
      dispatcher.dispatch(request["cmd"].get<std::string>(), std::move(payload), [id, &pending](Reply reply) {
        write_line(reply_line(id, reply));
        pending.done();
      });
    }
    pending.wait_all();
    dispatcher.join();
  }
  // Shutdown: the recorder goodbye; the firing loop and the MIDI output join this step
  // with their modules; the storage side has nothing left to flush (every write is
  // complete when its call returns).
  startup::run_shutdown(program.get());
  return shell->exit_status().value_or(0);
}

// Ends as the program does: the detached workers may still be running.
int main(int argc, char** argv) { tamrix::startup::end_process(run_driver(argc, argv)); }
