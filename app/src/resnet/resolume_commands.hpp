#pragma once
// The bodies of the Resolume commands of the page, each over an explicit engine.
// None of them fails: problems are reported inside the reply value.
#include <cstddef>
#include <string_view>

#include "engine/engine.hpp"
#include "json/json.hpp"
#include "platform/threads.hpp"

namespace tamrix::resnet {

// At most this many parameters are classified for one `resolume_params` call.
inline constexpr std::size_t max_listed_params = 400;

// {"comp", "status"} after a new read of the composition.
json::Value resolume_refresh_body(engine::Engine& engine);
// {"comp", "status"} as last read; makes no request.
json::Value resolume_comp_body(engine::Engine& engine);
// Switches the watcher; null.
json::Value resolume_watch_body(engine::Engine& engine, bool on);
// The recognition of a typed OSC address over the held composition (or the rulebook alone).
json::Value recognize_osc_body(engine::Engine& engine, std::string_view address);
// The recognitions of the first 400 parameters under a composition node; [] without a composition.
json::Value resolume_params_body(engine::Engine& engine, std::string_view node);
// Resolume's preferences with "sendTo" (the OSC destination used) and "known".
json::Value resolume_prefs_body(engine::Engine& engine);

// Reads Resolume's shortcut files once on a short-lived thread "tmx-shortcuts", so the first
// read of the composition finds the known-parameter table filled. A thread that cannot be
// started is said in one "[Tamrix] " line; the first read then loads the files itself.
void start_shortcut_warmup(const platform::ThreadStarter& start_thread = platform::system_thread_starter());

inline constexpr std::string_view shortcut_thread_name = "tmx-shortcuts";

}  // namespace tamrix::resnet
