/*
 * Records emitted events in memory and hands them to an optional sink, while exit and
 * bring-forward requests leave a status and a count to query. Both emit paths end in record(),
 * which stores, delivers and then wakes waiters. One mutex guards all the recorded state, and
 * readers get copies, so results stay valid while other threads go on emitting.
 */
#include "platform/headless_shell.hpp"

#include <algorithm>

#include "json/json.hpp"

namespace tamrix::platform {

HeadlessShell::HeadlessShell(EventSink sink) : sink_(std::move(sink)) {}

void HeadlessShell::emit(std::string_view name, const nlohmann::json& payload) {
  record(RecordedEvent{std::string(name), payload, {}});
}

void HeadlessShell::emit_text(std::string_view name, std::string_view payload_text) {
  auto payload = tamrix::json::parse(payload_text);
  // Text that does not parse leaves no trace: nothing is stored, the sink is not called and no
  // waiter wakes.
  if (!payload) return;
  record(RecordedEvent{std::string(name), std::move(*payload), std::string(payload_text)});
}

void HeadlessShell::record(RecordedEvent event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
  // The sink runs under the lock so that it sees the events in recorded order.
  if (sink_) {
    try {
      // The mutex is not recursive, so a sink must not call back into this shell, not even its
      // queries.
      sink_(events_.back());
    } catch (...) {
      // A failing sink loses that event's delivery only, like a page that is gone.
    }
  }
  changed_.notify_all();
}

bool HeadlessShell::request_exit(int status) {
  std::lock_guard lock(mutex_);
  // Tests presence, not value, so a first status of 0 also sticks: 0 and then 3 leaves 0.
  if (!exit_status_) exit_status_ = status;
  changed_.notify_all();
  return true;
}

void HeadlessShell::bring_forward() {
  std::lock_guard lock(mutex_);
  ++bring_forward_count_;
}

std::vector<RecordedEvent> HeadlessShell::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<RecordedEvent> HeadlessShell::events_named(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedEvent> out;
  for (const auto& e : events_) {
    if (e.name == name) out.push_back(e);
  }
  return out;
}

bool HeadlessShell::wait_for_events(std::string_view name, std::size_t count,
                                    std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // Counts from the first recorded event, so events emitted before the call count too, and a count
  // of 0 returns true at once.
  return changed_.wait_for(lock, limit, [&] {
    return static_cast<std::size_t>(std::count_if(events_.begin(), events_.end(),
                                                  [&](const RecordedEvent& e) { return e.name == name; })) >=
           count;
  });
}

std::optional<int> HeadlessShell::exit_status() const {
  std::lock_guard lock(mutex_);
  return exit_status_;
}

int HeadlessShell::bring_forward_count() const {
  std::lock_guard lock(mutex_);
  return bring_forward_count_;
}

}  // namespace tamrix::platform
