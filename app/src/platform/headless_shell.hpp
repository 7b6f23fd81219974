#pragma once
// A shell without a window: it keeps every event it is given (and hands each to an
// optional sink as it comes), and notes exit and bring-forward requests. Used by the
// tests and by the command test driver.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell.hpp"

namespace tamrix::platform {

struct RecordedEvent {
  std::string name;
  nlohmann::json payload;
  std::string text;  // the payload's own text when it came through emit_text, else empty
};

class HeadlessShell final : public Shell {
 public:
  // Called for every event, in the order the events are recorded, one at a time.
  // It must not emit events itself.
  using EventSink = std::function<void(const RecordedEvent&)>;

  explicit HeadlessShell(EventSink sink = {});

  void emit(std::string_view name, const nlohmann::json& payload) override;
  void emit_text(std::string_view name, std::string_view payload_text) override;
  bool request_exit(int status) override;
  void bring_forward() override;

  // Copies of the events emitted so far, oldest first.
  std::vector<RecordedEvent> events() const;
  // The events of one name, oldest first.
  std::vector<RecordedEvent> events_named(std::string_view name) const;
  // Waits until at least `count` events of `name` have been emitted, or until
  // `limit` has passed (a safety net so a broken program cannot hang a test).
  bool wait_for_events(std::string_view name, std::size_t count, std::chrono::milliseconds limit) const;

  // The status of the first exit request, if any.
  std::optional<int> exit_status() const;
  int bring_forward_count() const;

 private:
  EventSink sink_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
  std::optional<int> exit_status_;
  int bring_forward_count_ = 0;

  void record(RecordedEvent event);
};

}  // namespace tamrix::platform
