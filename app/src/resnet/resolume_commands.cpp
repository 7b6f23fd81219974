/*
 * Builds the replies to the page's Resolume commands from state the engine holds: the composition,
 * its last status, the settings and the recorder's outputs. Only the refresh asks Resolume for a
 * new composition; the other composition commands use the one already in the slot. Work on the
 * composition runs inside its with() call, because the index belongs to it.
 */
#include "resnet/resolume_commands.hpp"

#include <memory>
#include <thread>
#include <vector>

#include "resolume/composition.hpp"
#include "resparam/params_under.hpp"
#include "resparam/recognize.hpp"
#include "resolume/prefs_text.hpp"
#include "resfiles/res_dest.hpp"
#include "resfiles/res_prefs.hpp"
#include "resfiles/res_shortcuts.hpp"
#include "resnet/web_client.hpp"
#include "platform/threads.hpp"
#include "storage/files.hpp"

namespace tamrix::resnet {

namespace {

using CompSlot = std::shared_ptr<const resolume::Composition>;

json::Value held_composition_value(engine::Engine& engine) {
  return engine.composition.with([](const CompSlot& c) { return resolume::composition_to_value(c.get()); });
}

json::Value reply_of(json::Value status, json::Value comp) {
  json::Value reply = json::Value::object();
  reply["comp"] = std::move(comp);
  reply["status"] = std::move(status);
  return reply;
}

}  // namespace

json::Value resolume_refresh_body(engine::Engine& engine) {
  // Must finish before the composition is taken, since it is this call that puts a new one in the
  // slot. After a failed read the slot is unchanged, so the reply can pair "ok": false with an
  // earlier composition.
  json::Value status = resolume_client(engine);
  return reply_of(std::move(status), held_composition_value(engine));
}

json::Value resolume_comp_body(engine::Engine& engine) {
  json::Value status = engine.resolume_status.copy();
  return reply_of(std::move(status), held_composition_value(engine));
}

json::Value resolume_watch_body(engine::Engine& engine, bool on) {
  // Relaxed is enough because the flag publishes no other data. The watcher loads it once per
  // pass, so a read already under way still completes after a switch to off.
  engine.watch_resolume.store(on, std::memory_order_relaxed);
  return nullptr;
}

json::Value recognize_osc_body(engine::Engine& engine, std::string_view address) {
  return engine.composition.with([&](const CompSlot& c) {
    return resparam::recognition_to_value(resparam::recognize(address, c ? &c->index : nullptr));
  });
}

json::Value resolume_params_body(engine::Engine& engine, std::string_view node) {
  // Held for the whole call, so a read that replaces the composition waits.
  return engine.composition.with([&](const CompSlot& c) {
    json::Value out = json::Value::array();
    if (!c) return out;
    const std::vector<resparam::Param> params = resparam::params_under(c->index, node);
    // With 1000 parameters under the node, the first 400 are classified and the rest are left out
    // without a mark in the reply.
    const std::size_t n = std::min(params.size(), max_listed_params);
    for (std::size_t i = 0; i < n; ++i)
      out.push_back(resparam::recognition_to_value(resparam::recognize(params[i].address, &c->index)));
    return out;
  });
}

json::Value resolume_prefs_body(engine::Engine& engine) {
  const resolume::ResolumePrefs prefs = resfiles::read_resolume_prefs();
  // Settings and outputs are copied out one after the other, so neither with() call is still
  // running while the destination is worked out.
  const ResolumeCfg cfg = engine.settings.with([](const Settings& s) { return s.resolume; });
  const std::vector<resfiles::RecorderOscOut> outs = engine.tc_state.with([](const engine::TcState& tc) {
    std::vector<resfiles::RecorderOscOut> list;
    list.reserve(tc.outs.size());
    for (const engine::TcOut& o : tc.outs) list.push_back(resfiles::RecorderOscOut{o.host, o.port});
    return list;
  });
  const resfiles::OscDest dest = resfiles::resolume_osc_target(cfg, outs);
  json::Value reply = resolume::resolume_prefs_to_value(prefs);
  reply["sendTo"] = json::Value{{"host", dest.host}, {"port", dest.port}};
  reply["known"] = resfiles::load_resolume_shortcuts();
  return reply;
}

void start_shortcut_warmup(const platform::ThreadStarter& start_thread) {
  std::string why;
  // The thread body captures nothing, so it does not depend on this function's locals. A refusal
  // costs only the head start and is reported as a diagnostic, not returned.
  const bool started = start_thread(
      shortcut_thread_name, platform::ThreadClass::inherited,
      [] {
        try {
          // Only the table it fills is wanted here; the readers take the files' summary themselves.
          (void)resfiles::load_resolume_shortcuts();
        } catch (...) {
          // The next reader loads the files again.
        }
      },
      &why);
  if (!started)
    storage::diagnostic(platform::thread_refused_text(
        shortcut_thread_name, why,
        "Resolume's shortcut files are read at the first read of the composition"));
}

}  // namespace tamrix::resnet
