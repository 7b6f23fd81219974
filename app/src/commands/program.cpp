#include "commands/program.hpp"

#include "commands/bodies.hpp"
#include "commands/pads_file.hpp"
#include "documents/song_doc.hpp"
#include "documents/song_doc_json.hpp"
#include "documents/target.hpp"
#include "documents/target_json.hpp"
#include "fire/outputs.hpp"
#include "fire/test_press.hpp"
#include "midi/learn.hpp"
#include "midi/midi_out.hpp"
#include "osc/osc.hpp"
#include "engine/snapshot.hpp"
#include "platform/opener.hpp"
#include "rescheck/process.hpp"
#include "resnet/midi_reach.hpp"
#include "resnet/resolume_commands.hpp"
#include "stemjob/stem_track.hpp"
#include "stemjob/stems_status.hpp"

namespace tamrix::commands {

using platform::Reply;

namespace {

struct Context {
  platform::Shell& shell;
  ProgramSource program;
};
using Ctx = std::shared_ptr<const Context>;

// Runs `fn` with the live program for its reply, or refuses the call before start-up has built it.
template <class Fn>
Reply with_program_reply(const Ctx& ctx, Fn&& fn) {
  std::shared_ptr<live::Program> program = ctx->program ? ctx->program() : nullptr;
  if (!program) return Reply::failure(std::string(not_started_text));
  return fn(*program);
}

// with_program_reply for a body that answers with a JSON value.
template <class Fn>
Reply with_program(const Ctx& ctx, Fn&& fn) {
  return with_program_reply(ctx, [&](live::Program& p) { return Reply::json(fn(p)); });
}

// with_program_reply for a body that needs only the engine.
template <class Fn>
Reply with_engine_reply(const Ctx& ctx, Fn&& fn) {
  return with_program_reply(ctx, [&](live::Program& p) { return fn(*p.engine); });
}

// with_engine_reply for a body that answers with a JSON value.
template <class Fn>
Reply with_engine(const Ctx& ctx, Fn&& fn) {
  return with_engine_reply(ctx, [&](engine::Engine& e) { return Reply::json(fn(e)); });
}

// Decodes one argument into `var`, or ends the handler with the rejection.
#define TAMRIX_ARG(var, expr) \
  auto var = (expr);          \
  if (!var) return Reply::failure(std::move(var).error())

auto read_song_doc_arg = [](const json::Value& v, const json::BigIntegers& big) {
  return song_doc_from_value_ref(v, big);
};
auto read_target_arg = [](const json::Value& v, const json::BigIntegers& big) {
  return target_from_value_ref(v, big);
};
auto read_pad_arg = [](const json::Value& v, const json::BigIntegers& big) { return read_pad_value(v, big); };

}  // namespace

std::expected<CommandTable, std::string> program_commands(platform::Shell& shell,
                                                          ProgramSource program_source) {
  const Ctx ctx = std::make_shared<const Context>(Context{shell, std::move(program_source)});
  return CommandTable::build({
      // ---- Engine state and the application ----
      {"get_state", Runs::main,
       [ctx](const Args&) {
         return with_engine(ctx, [](engine::Engine& e) { return engine::state_snapshot(e); });
       }},
      {"app_info", Runs::main, [ctx](const Args&) { return with_engine(ctx, app_info_body); }},
      {"get_log", Runs::main,
       [ctx](const Args& a) {
         TAMRIX_ARG(since, a.u64("since"));
         return with_engine(ctx, [&](engine::Engine& e) { return get_log_body(e, *since); });
       }},
      {"quit_app", Runs::main,
       [ctx](const Args&) {
         // The owner of the loop ends it once this call has replied: the driver stops
         // reading, the window's loop returns. Nothing here ends the process, which would
         // pull the ground from under the worker threads that are still running.
         if (!ctx->shell.request_exit(0)) return Reply::failure(std::string(quit_unreachable_text));
         return Reply::json(nullptr);
       }},

      // ---- Song documents ----
      {"get_song", Runs::task,
       [ctx](const Args& a) {
         TAMRIX_ARG(hash, a.text("hash"));
         return with_engine(ctx, [&](engine::Engine& e) { return get_song_body(e, *hash); });
       }},
      {"get_doc", Runs::task,
       [ctx](const Args& a) {
         TAMRIX_ARG(hash, a.text("hash"));
         return with_engine(ctx, [&](engine::Engine& e) { return get_doc_body(e, *hash); });
       }},
      {"get_presses", Runs::main,
       [ctx](const Args& a) {
         TAMRIX_ARG(hash, a.text("hash"));
         return with_engine(ctx, [&](engine::Engine& e) { return get_presses_body(e, *hash); });
       }},
      {"save_song", Runs::task,
       [ctx](const Args& a) {
         TAMRIX_ARG(doc, a.record("doc", read_song_doc_arg));
         return with_engine(ctx, [&](engine::Engine& e) { return reload_song(e, std::move(*doc)); });
       }},
      {"open_files", Runs::task,
       [ctx](const Args& a) {
         TAMRIX_ARG(paths, a.text_list("paths"));
         return with_engine(ctx, [&](engine::Engine& e) { return open_files_body(e, *paths); });
       }},
      {"reanalyze", Runs::main,
       [ctx](const Args& a) {
         TAMRIX_ARG(hash, a.text("hash"));
         return with_engine(ctx, [&](engine::Engine& e) { return reanalyze_body(e, *hash); });
       }},
      {"remove_song", Runs::main,
       [ctx](const Args& a) {
         TAMRIX_ARG(hash, a.text("hash"));
         return with_engine(ctx, [&](engine::Engine& e) { return remove_song_body(e, *hash); });
       }},
      {"set_settings", Runs::task,
       [ctx](const Args& a) {
         TAMRIX_ARG(patch, a.value("patch"));
         return with_program(
             ctx, [&](live::Program& p) { return set_settings_body(*p.midi_out, *p.engine, *patch); });
       }},

      // ---- Pads exchange file ----
      {"export_song", Runs::task,
       [ctx](const Args& a) {
         TAMRIX_ARG(hash, a.text("hash"));
         TAMRIX_ARG(path, a.text("path"));
         return with_engine(ctx, [&](engine::Engine& e) { return export_song_body(e, *hash, *path); });
       }},
      {"import_pads", Runs::task,
       [ctx](const Args& a) {
         TAMRIX_ARG(hash, a.text("hash"));
         TAMRIX_ARG(path, a.text("path"));
         return with_engine(ctx, [&](engine::Engine& e) { return import_pads_body(e, *hash, *path); });
       }},
      {"read_tamrix", Runs::task,
       [](const Args& a) {
         TAMRIX_ARG(path, a.text("path"));
         return Reply::json(read_tamrix_reply(*path));
       }},
      {"open_path", Runs::task,
       [](const Args& a) {
         TAMRIX_ARG(path, a.text("path"));
         return Reply::json(open_path_body(*path, platform::system_opener()));
       }},

      // ---- Pads, presses and the preview ----
      {"pad_preset", Runs::main,
       [ctx](const Args& a) {
         TAMRIX_ARG(name, a.text("name"));
         return with_engine(ctx, [&](engine::Engine& e) { return pad_preset_body(e, *name); });
       }},
      {"test_target", Runs::task,
       [ctx](const Args& a) {
         TAMRIX_ARG(target, a.record("target", read_target_arg));
         TAMRIX_ARG(flash_ms, a.optional_u32("flashMs"));
         TAMRIX_ARG(pad, a.optional_record("pad", read_pad_arg));
         const fire::TestPress press{std::move(*target), *flash_ms, std::move(*pad)};
         return with_program(ctx, [&](live::Program& p) {
           return fire::test_target_body(
               *p.engine, press,
               fire::program_outputs([e = p.engine](const engine::OscMessage& m) { return e->osc.send(m); },
                                     p.midi_out));
         });
       }},
      {"preview_set", Runs::main,
       [ctx](const Args& a) {
         TAMRIX_ARG(hash, a.text("hash"));
         TAMRIX_ARG(playing, a.boolean("playing"));
         TAMRIX_ARG(t, a.number("t"));
         TAMRIX_ARG(fire, a.boolean("fire"));
         TAMRIX_ARG(from, a.optional_number("from"));
         const PreviewReport report{std::move(*hash), *playing, *t, *fire, *from};
         return with_engine(ctx, [&](engine::Engine& e) { return preview_set_body(e, report); });
       }},
      {"preview_audio", Runs::task,
       [ctx](const Args& a) {
         TAMRIX_ARG(hash, a.text("hash"));
         return with_engine_reply(ctx, [&](engine::Engine& e) {
           auto bytes = preview_audio_body(e, *hash);
           if (!bytes) return Reply::failure(std::move(bytes).error());
           return Reply::raw(std::move(*bytes));
         });
       }},

      // ---- MIDI ----
      {"midi_ports", Runs::task,
       [ctx](const Args&) {
         return with_program(ctx, [](live::Program& p) { return json::Value(p.midi_out->list()); });
       }},
      {"midi_learn", Runs::main,
       [ctx](const Args& a) {
         TAMRIX_ARG(on, a.boolean("on"));
         return with_program(ctx, [&](live::Program& p) { return p.learn->start(ctx->shell, *on); });
       }},

      // ---- Resolume ----
      {"midi_reach", Runs::task, [ctx](const Args&) { return with_engine(ctx, resnet::midi_reach_body); }},
      {"recognize_osc", Runs::task,
       [ctx](const Args& a) {
         TAMRIX_ARG(address, a.text("address"));
         return with_engine(ctx, [&](engine::Engine& e) { return resnet::recognize_osc_body(e, *address); });
       }},
      {"resolume_watch", Runs::main,
       [ctx](const Args& a) {
         TAMRIX_ARG(on, a.boolean("on"));
         return with_engine(ctx, [&](engine::Engine& e) { return resnet::resolume_watch_body(e, *on); });
       }},
      {"resolume_refresh", Runs::task,
       [ctx](const Args&) { return with_engine(ctx, resnet::resolume_refresh_body); }},
      {"resolume_comp", Runs::task,
       [ctx](const Args&) { return with_engine(ctx, resnet::resolume_comp_body); }},
      {"resolume_params", Runs::task,
       [ctx](const Args& a) {
         TAMRIX_ARG(node, a.text("node"));
         return with_engine(ctx, [&](engine::Engine& e) { return resnet::resolume_params_body(e, *node); });
       }},
      {"resolume_prefs", Runs::task,
       [ctx](const Args&) { return with_engine(ctx, resnet::resolume_prefs_body); }},
      {"res_check_start", Runs::task,
       [ctx](const Args& a) {
         TAMRIX_ARG(all, a.optional_boolean("all"));
         return with_program(ctx, [&](live::Program& p) {
           return rescheck::res_check_start_body(*p.checks, *p.engine, all->value_or(false));
         });
       }},
      {"res_check_status", Runs::task,
       [ctx](const Args&) {
         return with_program(ctx,
                             [](live::Program& p) { return rescheck::res_check_status_body(*p.checks); });
       }},
      {"res_check_stop", Runs::task,
       [ctx](const Args&) {
         return with_program(ctx, [](live::Program& p) { return rescheck::res_check_stop_body(*p.checks); });
       }},

      // ---- Stems ----
      {"stems_status", Runs::main,
       [ctx](const Args& a) {
         TAMRIX_ARG(hash, a.text("hash"));
         return with_program(ctx, [&](live::Program& p) {
           return stemjob::stems_status_json(stemjob::stems_status(*p.stems, *p.engine, *hash));
         });
       }},
      {"stems_make", Runs::main,
       [ctx](const Args& a) {
         TAMRIX_ARG(hash, a.text("hash"));
         return with_program(ctx, [&](live::Program& p) {
           return stemjob::stems_status_json(stemjob::stems_make(*p.stems, *p.engine, *hash));
         });
       }},
      {"stem_audio", Runs::task,
       [ctx](const Args& a) {
         TAMRIX_ARG(hash, a.text("hash"));
         TAMRIX_ARG(name, a.text("name"));
         return with_engine_reply(ctx, [&](engine::Engine& e) {
           auto track = stemjob::read_stem_track(e.data_dir, *hash, *name);
           return track ? Reply::raw(std::move(*track)) : Reply::failure(std::move(track).error());
         });
       }},
  });
}

#undef TAMRIX_ARG

}  // namespace tamrix::commands
