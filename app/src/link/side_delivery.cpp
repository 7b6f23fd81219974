/*
 * Sends each message down one of two paths by its variant type: reports leave as datagrams, log
 * entries go into a bounded log.
 */
#include "link/side_delivery.hpp"

#include "link/link_socket.hpp"

namespace tamrix::link {

void append_press_log(engine::Engine& engine, engine::PressLogEntry entry) {
  engine.press_log.with([&](engine::PressLog& log) {
    log.push_back(std::move(entry));
    while (log.size() > engine::press_log_capacity) log.pop_front();
  });
}

void deliver_side_msg(SideMessage message, engine::Engine* engine) {
  if (auto* report = std::get_if<PressReport>(&message)) {
    const std::optional<std::string> text = press_datagram(*report);
    if (!text) return;
    const std::shared_ptr<LinkSocket> socket = link_socket();
    if (socket) (void)socket->send_to_recorder(*text);
    return;
  }
  // Declared outside the block so that the published engine stays alive until the append below is
  // done.
  std::shared_ptr<engine::Engine> published;
  if (engine == nullptr) {
    published = engine::published_engine();
    engine = published.get();
  }
  // The get cannot throw: the other alternative has returned above.
  if (engine != nullptr) append_press_log(*engine, std::move(std::get<engine::PressLogEntry>(message)));
}

}  // namespace tamrix::link
