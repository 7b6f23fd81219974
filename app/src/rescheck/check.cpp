/*
 * Checks a running Resolume by pressing the chosen parameters over OSC and writing a report of the
 * results. The composition is read over HTTP first, and the state to restore is recorded before
 * anything is pressed. Ungrouped items then run on worker threads, grouped ones one after another,
 * and send-only ones last, all sharing one context and engine. Deck, tempo, clips and selection
 * are put back before the report is made, even when the run was asked to stop during the presses.
 */
#include "rescheck/fill.hpp"
#include "rescheck/check.hpp"

#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "engine/engine.hpp"
#include "platform/clock.hpp"
#include "platform/private_folder.hpp"
#include "rescheck/press.hpp"
#include "rescheck/report.hpp"
#include "rescheck/restore.hpp"
#include "rescheck/select.hpp"
#include "rescheck/web.hpp"
#include "resfiles/res_prefs.hpp"
#include "resfiles/res_shortcuts.hpp"
#include "resolume/composition.hpp"
#include "version/version.hpp"
#include "platform/threads.hpp"

namespace tamrix::rescheck {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using resparam::PType;

constexpr std::string_view tempo_address = "/composition/tempocontroller/tempo";

// A setting that is absent is told apart from one that is off; the port is ignored when it is
// absent.
std::string prefs_state(bool present, bool on, std::uint16_t port) {
  if (!present) return "không thấy";
  return fill("{} {}", on ? "BẬT" : "TẮT", port);
}

void print_prefs(const resolume::ResolumePrefs& prefs, Output& out) {
  if (!prefs.app.empty()) {
    out.print(fill(
        "Resolume (Preferences): {} {} · OSC vào {} · Webserver {}", prefs.app, prefs.version,
        prefs_state(prefs.oscIn.has_value(), prefs.oscIn && prefs.oscIn->on,
                    prefs.oscIn ? prefs.oscIn->port : 0),
        prefs_state(prefs.web.has_value(), prefs.web && prefs.web->on, prefs.web ? prefs.web->port : 0)));
  } else {
    out.print("Resolume (Preferences): không thấy trên máy này — dùng cổng đã cho / mặc định");
  }
  // Only a setting that was found and is off gives a warning; an absent one has already been shown
  // as not seen.
  if (prefs.oscIn && !prefs.oscIn->on)
    out.print(
        "!! OSC Input của Resolume đang TẮT (Preferences ▸ OSC): Resolume không nhận lệnh nào — bật lên "
        "rồi chạy lại.");
  if (prefs.web && !prefs.web->on)
    out.print(
        "!! Webserver của Resolume đang TẮT (Preferences ▸ Webserver): không đọc lại được — bật lên rồi "
        "chạy lại.");
}

// A missing key gives empty text, so the version line is still printed with a gap. The value is
// written as JSON, so a number appears plainly but a string would keep its quotes.
std::string member_text(json::Node product, std::string_view key) {
  const json::Node v = product.find(key);
  return v.exists() ? json::dump(v) : std::string();
}

// A private folder for the run's engine in the temporary folder.
fs::path make_run_folder() {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  return platform::make_private_folder(base, fill("tamrix-check-{}-", ::getpid())).value_or(fs::path());
}

// Finds the selected deck by looking up each deck's select parameter among the fetched nodes. The
// first one that reads 1.0 gives its OSC address, which is pressed again at the end of the run.
// Parameters without a watch id or a matching node are passed over.
std::optional<std::string> saved_deck(const CheckContext& ctx, const ParamNodeIndex& nodes) {
  const resparam::Param flag = bare_param(PType::boolean);
  for (const auto ref : ctx.composition->index) {
    const std::string_view address = ref.address();
    if (address.size() < 19 || !address.starts_with("/composition/decks/") || !address.ends_with("/select"))
      continue;
    const resparam::Param p = ref.param();
    if (!p.watch) continue;
    const auto node = nodes.find(*p.watch);
    if (!node) continue;
    const auto v = param_value(node->node, flag);
    if (v && *v == 1.0) return std::string(address);
  }
  return std::nullopt;
}

// Gives nothing when the tempo parameter, its id or its node is missing; the restore then leaves
// the tempo alone.
std::optional<double> saved_tempo(const CheckContext& ctx, const ParamNodeIndex& nodes) {
  const auto p = ctx.composition->index.find(tempo_address);
  if (!p || !p->id) return std::nullopt;
  const auto node = nodes.find(*p->id);
  if (!node) return std::nullopt;
  return param_value(node->node, *p);
}

}  // namespace

fs::path default_report_path(const std::string& stamp) {
  const std::string name = "Tamrix-KIEM-TRA-RESOLUME-" + stamp + ".txt";
  // The first of these folders that has a Desktop wins, else the temporary folder is used. The
  // error_code overloads keep a failed lookup from throwing.
  for (const char* var : {"HOME", "USERPROFILE"}) {
    if (const char* base = std::getenv(var)) {
      std::error_code ec;
      const fs::path desktop = fs::path(base) / "Desktop";
      if (fs::is_directory(desktop, ec)) return desktop / name;
    }
  }
  std::error_code ec;
  return fs::temp_directory_path(ec) / name;
}

int resolume_check(const std::vector<std::string>& args) {
  CheckOptions options = parse_check_options(args);
  fs::path report_path = options.report_path;
  // A report path counts only as the first argument. When that is missing or an option such as
  // --all, the path is built from the seconds since the epoch, held at 0 or above.
  if (args.empty() || args.front().starts_with("--")) {
    const auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(platform::wall_clock_now().time_since_epoch())
            .count();
    report_path = default_report_path(std::to_string(std::max<long long>(0, secs)));
  }
  const resolume::ResolumePrefs prefs = resfiles::read_resolume_prefs();
  // For both ports the command line comes first, then the value in Resolume's preferences, then
  // the fixed default.
  const std::uint16_t rest = options.rest.value_or(prefs.web ? prefs.web->port : 8080);
  const std::uint16_t osc = options.osc.value_or(prefs.oscIn ? prefs.oscIn->port : 7000);
  // Only the shortcut table it fills is wanted here, not the count of known addresses.
  (void)resfiles::load_resolume_shortcuts();

  Output out;
  out.print("Tamrix " + std::string(app_version) +
            " — KIỂM TRA RESOLUME A–Z (mọi địa chỉ OSC, bấm như pad Tamrix)");
  print_prefs(prefs, out);

  auto web = std::make_shared<CheckWebClient>(options.host, rest);
  const auto product = http_get_text(*web, "/api/v1/product");
  const auto doc = http_get_text(*web, "/api/v1/composition");
  // The run cannot go on without the composition, so it ends with status 2 after trying to write
  // the text gathered so far. A failed product request only leaves out one line.
  if (!doc) {
    // Stopped while the first requests were out: nothing was changed, and there is nothing to tell.
    if (check_stopping()) end_as_stopped();
    out.print(
        fill("✘ Không đọc được composition từ http://{}:{} ({}). Mở Resolume, bật Webserver rồi chạy lại.",
             options.host, rest, doc.error()));
    if (auto written = write_report(report_path, out.text(), FolderIfMissing::leave); !written)
      std::fprintf(stderr, "cannot write %s: %s\n", report_path.c_str(), written.error().c_str());
    return 2;
  }
  auto composition =
      std::make_shared<const resolume::Composition>(resolume::parse_composition((*doc)->root()));
  if (product) {
    const json::Node p = (*product)->root();
    const json::Node name = p.find("name");
    out.print(fill("Resolume trả lời: {} {}.{}.{} · web http://{}:{} · OSC gửi tới {}:{}",
                   name.is_string() ? std::string(name.as_string()) : std::string("?"),
                   member_text(p, "major"), member_text(p, "minor"), member_text(p, "micro"), options.host,
                   rest, options.host, osc));
  }

  const Selection sel = select_items(*composition, options);
  out.print(
      fill("Composition \"{}\": {} lớp · {} cột · {} nhóm · {} tham số — kiểm {} ({}), {} nút chỉ gửi "
           "(Resolume không cho đọc lại)",
           composition->name, composition->layers.size(), composition->columns.size(),
           composition->groups.size(), composition->nParams, sel.items.size(),
           options.all ? "tất cả" : "mỗi LOẠI 1 cái; --all = tất cả", sel.send_only.size()));
  out.print(
      fill("Mỗi tham số: Trigger · Piano (giữ {} ms) · Float ({} ms, 1 → 0); đọc lại lúc giữ và sau "
           "khi thả; trả về như cũ.",
           options.hold_ms, options.hold_ms));
  // Nothing has been pressed up to here, so cancelling at this prompt leaves the composition
  // untouched.
  if (!options.yes) {
    out.print(
        "Composition này sẽ bị bấm thử từng thứ (clip, hiệu ứng, cột…) rồi trả lại. Dùng composition THỬ. "
        "Enter = bắt đầu · Ctrl+C = huỷ");
    std::string line;
    std::getline(std::cin, line);
  }

  // The run's own engine, never published: only the press jobs are built from it.
  const fs::path folder = make_run_folder();
  // The settings start from the defaults and are pointed at this run's host and ports, so that the
  // presses go to the Resolume being checked.
  Settings settings = default_settings();
  settings.resolume.host = options.host;
  settings.resolume.restPort = rest;
  settings.resolume.oscPort = osc;
  settings.resolume.oscFromTc = false;
  settings.midiOut = false;
  auto engine = std::make_shared<engine::Engine>(folder, settings);
  engine->composition.set(composition);
  const CheckContext ctx{composition, web, engine, settings, options.host, osc, options.hold_ms};

  // The clips, deck and tempo must be read before the first press, as later values could be the
  // run's own doing. If the fetch fails, the empty index makes deck and tempo come out as not
  // found. `found` refers into `nodes`, which must stay alive while it is used.
  const ConnectedClips connected = connected_clips_snapshot(ctx);
  const auto nodes = fetch_composition(*web);
  const ParamNodeIndex no_nodes;
  const ParamNodeIndex& found = nodes ? **nodes : no_nodes;
  const std::optional<std::string> deck = saved_deck(ctx, found);
  const std::optional<double> tempo = saved_tempo(ctx, found);
  const auto start = ctx.clock->now();

  std::vector<CheckItem> parallel, serial;
  std::vector<std::string> addresses;
  // Items of group 0 may run side by side; those of other groups are kept for the serial pass. The
  // addresses keep the order of the selection, separate from the results that the threads add.
  for (const CheckItem& item : sel.items) {
    (item.group == 0 ? parallel : serial).push_back(item);
    addresses.push_back(item.address);
  }
  std::atomic<std::uint64_t> done{0};
  ResultList results;
  // The share holds pointers to locals of this function, which outlive the workers. Its total
  // counts the serial items too, since both passes advance the same counter.
  WorkShare share;
  share.items = &parallel;
  share.ctx = &ctx;
  share.done = &done;
  share.results = &results;
  share.total = sel.items.size();
  {
    // There are no more threads than items: 8 workers and 3 items give 3 threads. An empty list
    // still counts as one item.
    const std::size_t count =
        std::min<std::size_t>(options.workers, std::max<std::size_t>(1, parallel.size()));
    // Leaving this block destroys the jthreads, which joins them, so the serial pass starts only
    // once every worker has ended.
    std::vector<std::jthread> workers;
    for (std::size_t i = 0; i < count; ++i)
      workers.emplace_back([&share] {
        platform::name_this_thread("tmx-check");
        check_worker(share);
      });
  }
  {
    // The selection is read after the parallel pass and before the serial one. It is fetched ahead
    // of the lock, which then covers only the move.
    std::vector<SelectionEntry> now = selection_snapshot(ctx);
    SavedSelection& saved = *ctx.saved_selection;
    std::lock_guard hold(saved.lock);
    saved.entries = std::move(now);
  }
  check_serial_items(serial, connected, ctx, done, results, share.total);

  std::vector<SendOnlyItem> send_only = sel.send_only;
  for (SendOnlyItem& item : send_only) {
    // A stop ends only this loop; the restoring below still runs.
    if (check_stopping()) break;
    const Target target = check_target_for(item.address, ctx);
    item.sent = fire_check_press(
        ctx.engine->osc, check_press_job(ctx, PadMode::trigger, target), [] {}, *ctx.clock);
    ctx.clock->wait_for(30ms, nullptr);
  }

  // Resolume put back as it was; a restore that did not leave is said and fails the run.
  bool restored = true;
  // In each restore step the call stands before `&& restored`, so an earlier failure does not skip
  // it. The wait gives the deck change time before the next commands.
  if (deck) {
    restored = press_osc_int(ctx, *deck) && restored;
    ctx.clock->wait_for(600ms, nullptr);
  }
  if (tempo)
    restored = send_check_osc(ctx.engine->osc, ctx.host, ctx.osc_port, tempo_address,
                              OscArg{OscArgKind::float_, *tempo}) &&
               restored;
  restored = restore_connected_clips(ctx, connected) && restored;
  restored = restore_selection(ctx) && restored;
  // The folder path is empty when none could be made, and then there is nothing to remove. A
  // failed removal does not affect the result.
  if (!folder.empty()) {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  // This is tested after the restore and the cleanup, since ending sooner would leave Resolume
  // changed.
  if (check_stopping()) end_as_stopped();
  if (!restored)
    out.print(fill("✘ Không trả lại được Resolume như cũ: lệnh OSC không gửi được tới {}:{}", ctx.host,
                   ctx.osc_port));
  const int rc = report_check_results(results, addresses, send_only, start, out, report_path, *ctx.clock);
  // A failed restore turns status 0 into 1 but keeps a higher one, so 2 stays 2.
  return restored ? rc : std::max(rc, 1);
}

}  // namespace tamrix::rescheck
