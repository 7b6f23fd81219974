/*
 * Decouples the firing loop from slow deliveries through a process-wide slot holding the channel's
 * sending end. Messages pass from `fire_side_send` through the channel to `run_fire_side`, which
 * delivers them one by one. While the slot is empty, the caller delivers them itself.
 */
#include "fire/side_queue.hpp"

#include <mutex>
#include <thread>
#include <utility>

#include "engine/loop_guard.hpp"
#include "platform/threads.hpp"

namespace tamrix::fire {

namespace {

struct SenderSlot {
  std::mutex lock;
  std::optional<SideSender> sender;
};

SenderSlot& side_slot() {
  static SenderSlot slot;
  return slot;
}

}  // namespace

void set_side_sender(std::optional<SideSender> sender) {
  SenderSlot& slot = side_slot();
  std::lock_guard hold(slot.lock);
  slot.sender = std::move(sender);
}

void fire_side_send(SideMessage message) {
  std::optional<SideSender> sender;
  {
    SenderSlot& slot = side_slot();
    std::lock_guard hold(slot.lock);
    // Copied under the lock and used after it is released, so a delivery on the caller's thread
    // never holds up others that need the slot.
    sender = slot.sender;
  }
  if (!sender) {
    link::deliver_side_msg(std::move(message));
    return;
  }
  (void)sender->send(std::move(message));  // a refused message is lost: the receiver is gone
}

void run_fire_side(SideReceiver receiver, std::shared_ptr<engine::Engine> engine) {
  engine::LoopGuard guard(side_thread_name, stderr, engine->clock);
  while (std::optional<SideMessage> message = receiver.recv())
    (void)guard.pass([&] { link::deliver_side_msg(std::move(*message), engine.get()); });
}

bool start_fire_side(std::shared_ptr<engine::Engine> engine) {
  auto [sender, receiver] = engine::make_channel<SideMessage>();
  // Installed before the thread starts, so messages sent in between wait in the channel.
  set_side_sender(std::move(sender));
  return platform::start_thread(side_thread_name, platform::ThreadClass::inherited,
                                [receiver = std::move(receiver), engine = std::move(engine)]() mutable {
                                  run_fire_side(std::move(receiver), std::move(engine));
                                });
}

}  // namespace tamrix::fire
