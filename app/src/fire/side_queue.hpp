#pragma once
// The side queue: what the firing loop hands to the slower world (press reports for the
// recorder, press-log entries) travels on one unbounded channel to the thread
// "tmx-fire-side", which carries the messages out in sending order. The firing loop only
// ever calls `fire_side_send`, which never waits on the link socket or the press-log lock.
#include <memory>
#include <optional>

#include "engine/channel.hpp"
#include "engine/engine.hpp"
#include "link/side_delivery.hpp"

namespace tamrix::fire {

using link::SideMessage;
using SideSender = engine::Sender<SideMessage>;
using SideReceiver = engine::Receiver<SideMessage>;

inline constexpr const char* side_thread_name = "tmx-fire-side";

// Hands the message on. With no sender installed yet it is carried out at once on the
// calling thread (the press log then found through the engine cell); with the receiver
// gone it is dropped without a word.
void fire_side_send(SideMessage message);

// The body of "tmx-fire-side": carries out each received message with `engine` until every
// sending end is gone.
void run_fire_side(SideReceiver receiver, std::shared_ptr<engine::Engine> engine);

// Start-up: makes the channel, installs its sending end for `fire_side_send` and starts the
// detached thread "tmx-fire-side" over the receiving end. False when the thread could not be
// started (messages sent later are then dropped).
bool start_fire_side(std::shared_ptr<engine::Engine> engine);

// Replaces the installed sending end (none: messages are carried out on the caller's thread).
// Start-up installs one through `start_fire_side` and never removes it; tests swap it.
void set_side_sender(std::optional<SideSender> sender);

}  // namespace tamrix::fire
