#include "commands/program.hpp"

#include <cstdlib>

#include "commands/bodies.hpp"
#include "commands/pads_file.hpp"
#include "documents/song_doc.hpp"
#include "documents/target.hpp"
#include "engine/default_pads.hpp"
#include "platform/opener.hpp"
#include "resnet/midi_reach.hpp"
#include "resnet/resolume_commands.hpp"

namespace tamrix::commands {

using platform::Reply;

namespace {

// Capabilities that later parts of the program bring; the texts name them to the user.
constexpr std::string_view cap_snapshot = "The state snapshot";
constexpr std::string_view cap_test_press = "The test press";
constexpr std::string_view cap_preview = "The song preview";
constexpr std::string_view cap_preview_audio = "Preview audio";
constexpr std::string_view cap_midi_out = "MIDI output";
constexpr std::string_view cap_midi_learn = "MIDI learn";
constexpr std::string_view cap_check = "The Resolume check";
constexpr std::string_view cap_stems = "Stem separation";

struct Context {
  platform::Shell& shell;
  EngineSource engine;
};
using Ctx = std::shared_ptr<const Context>;

// Runs `fn` with the engine, or refuses the call before start-up has published it.
template <class Fn>
Reply with_engine(const Ctx& ctx, Fn&& fn) {
  std::shared_ptr<engine::Engine> engine = ctx->engine ? ctx->engine() : nullptr;
  if (!engine) return Reply::failure(std::string(not_started_text));
  return Reply::json(fn(*engine));
}

// Decodes one argument into `var`, or ends the handler with the rejection.
#define TAMRIX_ARG(var, expr) \
  auto var = (expr);          \
  if (!var) return Reply::failure(std::move(var).error())

Reply unavailable(std::string_view capability) { return Reply::json(unavailable_reply(capability)); }

auto read_song_doc_arg = [](const json::Value& v) { return song_doc_from_value_ref(v); };
auto read_target_arg = [](const json::Value& v) { return target_from_value_ref(v); };
auto read_pad_arg = [](const json::Value& v) { return read_pad_value(v); };

}  // namespace

const std::vector<CommandName>& command_names() {
  static const std::vector<CommandName> names = {
      {"get_state", Runs::main},        {"app_info", Runs::main},         {"get_log", Runs::main},
      {"quit_app", Runs::main},         {"get_song", Runs::task},         {"get_doc", Runs::task},
      {"get_presses", Runs::main},      {"save_song", Runs::task},        {"open_files", Runs::task},
      {"reanalyze", Runs::main},        {"remove_song", Runs::main},      {"set_settings", Runs::task},
      {"export_song", Runs::task},      {"import_pads", Runs::task},      {"read_tamrix", Runs::task},
      {"open_path", Runs::task},        {"pad_preset", Runs::main},       {"test_target", Runs::task},
      {"preview_set", Runs::main},      {"preview_audio", Runs::task},    {"midi_ports", Runs::task},
      {"midi_learn", Runs::main},       {"midi_reach", Runs::task},       {"recognize_osc", Runs::task},
      {"resolume_watch", Runs::main},   {"resolume_refresh", Runs::task}, {"resolume_comp", Runs::task},
      {"resolume_params", Runs::task},  {"resolume_prefs", Runs::task},   {"res_check_start", Runs::task},
      {"res_check_status", Runs::task}, {"res_check_stop", Runs::task},   {"stems_status", Runs::main},
      {"stems_make", Runs::main},       {"stem_audio", Runs::task},
  };
  return names;
}

std::vector<Command> program_commands(platform::Shell& shell, EngineSource engine_source) {
  const Ctx ctx = std::make_shared<const Context>(Context{shell, std::move(engine_source)});
  std::unordered_map<std::string_view, Handler> handlers;

  // ---- Engine state and the application ----
  handlers["get_state"] = [](const Args&) { return unavailable(cap_snapshot); };
  handlers["app_info"] = [ctx](const Args&) { return with_engine(ctx, app_info_body); };
  handlers["get_log"] = [ctx](const Args& a) {
    TAMRIX_ARG(since, a.u64("since"));
    return with_engine(ctx, [&](engine::Engine& e) { return get_log_body(e, *since); });
  };
  handlers["quit_app"] = [ctx](const Args&) {
    if (!ctx->shell.request_exit(0)) std::exit(0);  // the loop cannot be reached: end at once
    return Reply::json(nullptr);
  };

  // ---- Song documents ----
  handlers["get_song"] = [ctx](const Args& a) {
    TAMRIX_ARG(hash, a.text("hash"));
    return with_engine(ctx, [&](engine::Engine& e) { return get_song_body(e, *hash); });
  };
  handlers["get_doc"] = [ctx](const Args& a) {
    TAMRIX_ARG(hash, a.text("hash"));
    return with_engine(ctx, [&](engine::Engine& e) { return get_doc_body(e, *hash); });
  };
  handlers["get_presses"] = [ctx](const Args& a) {
    TAMRIX_ARG(hash, a.text("hash"));
    return with_engine(ctx, [&](engine::Engine& e) { return get_presses_body(e, *hash); });
  };
  handlers["save_song"] = [ctx](const Args& a) {
    TAMRIX_ARG(doc, a.record("doc", read_song_doc_arg));
    return with_engine(ctx, [&](engine::Engine& e) { return reload_song(e, std::move(*doc)); });
  };
  handlers["open_files"] = [ctx](const Args& a) {
    TAMRIX_ARG(paths, a.text_list("paths"));
    return with_engine(ctx, [&](engine::Engine& e) { return open_files_body(e, *paths); });
  };
  handlers["reanalyze"] = [ctx](const Args& a) {
    TAMRIX_ARG(hash, a.text("hash"));
    return with_engine(ctx, [&](engine::Engine& e) { return reanalyze_body(e, *hash); });
  };
  handlers["remove_song"] = [ctx](const Args& a) {
    TAMRIX_ARG(hash, a.text("hash"));
    return with_engine(ctx, [&](engine::Engine& e) { return remove_song_body(e, *hash); });
  };
  handlers["set_settings"] = [ctx](const Args& a) {
    TAMRIX_ARG(patch, a.value("patch"));
    return with_engine(ctx, [&](engine::Engine& e) { return set_settings_body(e, *patch); });
  };

  // ---- Pads exchange file ----
  handlers["export_song"] = [ctx](const Args& a) {
    TAMRIX_ARG(hash, a.text("hash"));
    TAMRIX_ARG(path, a.text("path"));
    return with_engine(ctx, [&](engine::Engine& e) { return export_song_body(e, *hash, *path); });
  };
  handlers["import_pads"] = [ctx](const Args& a) {
    TAMRIX_ARG(hash, a.text("hash"));
    TAMRIX_ARG(path, a.text("path"));
    return with_engine(ctx, [&](engine::Engine& e) { return import_pads_body(e, *hash, *path); });
  };
  handlers["read_tamrix"] = [](const Args& a) {
    TAMRIX_ARG(path, a.text("path"));
    return Reply::json(read_tamrix_reply(*path));
  };
  handlers["open_path"] = [](const Args& a) {
    TAMRIX_ARG(path, a.text("path"));
    json::Value reply = json::Value::object();
    reply["ok"] = platform::open_with_system(*path);
    return Reply::json(reply);
  };

  // ---- Pads, presses and the preview ----
  handlers["pad_preset"] = [ctx](const Args& a) {
    TAMRIX_ARG(name, a.text("name"));
    return with_engine(ctx, [&](engine::Engine& e) { return engine::pad_preset_body(e, *name); });
  };
  handlers["test_target"] = [](const Args& a) {
    TAMRIX_ARG(target, a.record("target", read_target_arg));
    TAMRIX_ARG(flash_ms, a.optional_u32("flashMs"));
    TAMRIX_ARG(pad, a.optional_record("pad", read_pad_arg));
    return unavailable(cap_test_press);
  };
  handlers["preview_set"] = [](const Args& a) {
    TAMRIX_ARG(hash, a.text("hash"));
    TAMRIX_ARG(playing, a.boolean("playing"));
    TAMRIX_ARG(t, a.number("t"));
    TAMRIX_ARG(fire, a.boolean("fire"));
    TAMRIX_ARG(from, a.optional_number("from"));
    return unavailable(cap_preview);
  };
  handlers["preview_audio"] = [](const Args& a) {
    TAMRIX_ARG(hash, a.text("hash"));
    return Reply::failure(unavailable_text(cap_preview_audio));
  };

  // ---- MIDI ----
  handlers["midi_ports"] = [](const Args&) { return unavailable(cap_midi_out); };
  handlers["midi_learn"] = [](const Args& a) {
    TAMRIX_ARG(on, a.boolean("on"));
    return unavailable(cap_midi_learn);
  };

  // ---- Resolume ----
  handlers["midi_reach"] = [ctx](const Args&) { return with_engine(ctx, resnet::midi_reach_body); };
  handlers["recognize_osc"] = [ctx](const Args& a) {
    TAMRIX_ARG(address, a.text("address"));
    return with_engine(ctx, [&](engine::Engine& e) { return resnet::recognize_osc_body(e, *address); });
  };
  handlers["resolume_watch"] = [ctx](const Args& a) {
    TAMRIX_ARG(on, a.boolean("on"));
    return with_engine(ctx, [&](engine::Engine& e) { return resnet::resolume_watch_body(e, *on); });
  };
  handlers["resolume_refresh"] = [ctx](const Args&) {
    return with_engine(ctx, resnet::resolume_refresh_body);
  };
  handlers["resolume_comp"] = [ctx](const Args&) { return with_engine(ctx, resnet::resolume_comp_body); };
  handlers["resolume_params"] = [ctx](const Args& a) {
    TAMRIX_ARG(node, a.text("node"));
    return with_engine(ctx, [&](engine::Engine& e) { return resnet::resolume_params_body(e, *node); });
  };
  handlers["resolume_prefs"] = [ctx](const Args&) { return with_engine(ctx, resnet::resolume_prefs_body); };
  handlers["res_check_start"] = [](const Args& a) {
    TAMRIX_ARG(all, a.optional_boolean("all"));
    return unavailable(cap_check);
  };
  handlers["res_check_status"] = [](const Args&) { return unavailable(cap_check); };
  handlers["res_check_stop"] = [](const Args&) { return unavailable(cap_check); };

  // ---- Stems ----
  handlers["stems_status"] = [](const Args& a) {
    TAMRIX_ARG(hash, a.text("hash"));
    return unavailable(cap_stems);
  };
  handlers["stems_make"] = [](const Args& a) {
    TAMRIX_ARG(hash, a.text("hash"));
    return unavailable(cap_stems);
  };
  handlers["stem_audio"] = [](const Args& a) {
    TAMRIX_ARG(hash, a.text("hash"));
    TAMRIX_ARG(name, a.text("name"));
    return Reply::failure(unavailable_text(cap_stems));
  };

  std::vector<Command> commands;
  for (const CommandName& n : command_names()) {
    auto it = handlers.find(n.name);
    commands.push_back(Command{std::string(n.name), n.runs, it->second});
  }
  return commands;
}

#undef TAMRIX_ARG

}  // namespace tamrix::commands
