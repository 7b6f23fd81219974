// The real window under X: its size, the page served from the embedded table, the
// bridge's round trips, byte replies, events from worker threads and a screenshot.
#include "platform/gtk/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "json/json.hpp"
#include "platform/gtk/xvfb.hpp"

namespace tamrix::test {
namespace {

using platform::GtkShell;
using platform::Reply;
using Json = nlohmann::json;

// Answers the test commands: "echo" gives back its arguments, "bytes" 256 bytes 0..255,
// "fail" rejects, "later" answers from another thread, "burst" emits events from four
// worker threads; "big" answers from another thread with a text of `size` characters (or
// `size` bytes when `raw`), and "dropped" lets its responder go on another thread unanswered;
// "digits" names the integers beyond 64 bits of its arguments' text, by where they stand.
void test_call(const std::shared_ptr<GtkShell>& shell, const std::string& name, platform::Payload payload,
               platform::Responder respond) {
  if (name == "echo") {
    respond(Reply::json(std::get<Json>(payload)));
  } else if (name == "digits") {
    // Keys are the path steps joined with slashes: the steps "list" and "0" become "/list/0", and
    // a top-level n becomes "/n".
    Json found = Json::object();
    for (const auto& e : payload.big_integers.entries()) {
      std::string path;
      for (const std::string& step : e.path) path += "/" + step;
      found[path] = e.digits;
    }
    respond(Reply::json(found));
  } else if (name == "bytes") {
    std::vector<std::uint8_t> b(256);
    // Each byte equals its index, which lets the page find a lost, moved or altered byte by
    // comparing u8[i] with i.
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i);
    respond(Reply::raw(std::move(b)));
  } else if (name == "fail") {
    respond(Reply::failure("no such song"));
  } else if (name == "later") {
    // The pause lets this handler return before the answer is given, so the reply really arrives
    // late and from a thread other than the caller's.
    std::thread([respond] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      respond(Reply::json({{"from", "worker"}}));
    }).detach();
  } else if (name == "big") {
    // The values are read out here and copied into the thread, which may still be running when the
    // payload is gone.
    const Json args = std::get<Json>(payload);
    const std::size_t size = args.value("size", std::size_t{0});
    const bool raw = args.value("raw", false);
    std::thread([respond, size, raw] {
      if (raw) {
        std::vector<std::uint8_t> b(size);
        // Gives the byte at index 3 the value 21, which the page looks for. The sizes it asks for
        // are at least 10, so that index exists.
        for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 7);
        respond(Reply::raw(std::move(b)));
      } else {
        respond(Reply::json(std::string(size, 'x')));
      }
    }).detach();
  } else if (name == "dropped") {
    // The closure takes the responder with it and destroys it uncalled when the thread is done.
    // The page should then see a rejection instead of waiting for ever.
    std::thread([held = std::move(respond)] {}).detach();
  } else if (name == "burst") {
    // Four threads with 25 events each make the 100 the page waits for. Each thread holds a shared
    // pointer, so the shell cannot be destroyed while it is still emitting.
    for (int t = 0; t < 4; ++t) {
      std::thread([shell, t] {
        for (int i = 0; i < 25; ++i) shell->emit("tick", {{"thread", t}, {"i", i}});
      }).detach();
    }
    // Answers without waiting for the threads, so events may reach the page before or after this
    // reply.
    respond(Reply::json(nullptr));
  } else {
    respond(Reply::failure("Command " + name + " not found"));
  }
}

class GtkShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no window is attempted without a
    // display.
    if (!display.name()) GTEST_SKIP() << "no X display and no Xvfb";
  }

  // Opens the window, runs each script in turn once the page has loaded, then ends the
  // loop; gives the scripts' results. A 30 s guard ends a run that hangs.
  std::vector<std::expected<std::string, std::string>> run_scripts(
      std::vector<std::string> scripts, std::function<void(GtkShell&)> after_load = {}) {
    std::vector<std::expected<std::string, std::string>> results;
    // The callbacks are handed over before the shell exists, so they refer to this pointer and it
    // is filled in after creation. It is weak because a shared pointer inside the shell's own
    // callbacks would keep the shell alive for ever.
    std::weak_ptr<GtkShell> weak;
    platform::GtkShellOptions options;
    options.files = platform::ui_files();
    options.on_call = [&weak](std::string name, platform::Payload payload, platform::Responder respond) {
      test_call(weak.lock(), name, std::move(payload), std::move(respond));
    };
    bool started = false;
    // Declared before the load callback that refers to it and assigned further down. It must be
    // set before run() starts the loop, since calling an empty std::function throws.
    std::function<void(std::size_t)> next;
    options.on_page_loaded = [&] {
      // A second page load must not start the scripts over again.
      if (started) return;
      started = true;
      // Runs ahead of the first script, so whatever it starts, such as a timer, is already under
      // way while the scripts wait.
      if (after_load) after_load(*weak.lock());
      next(0);
    };
    auto made = GtkShell::create(std::move(options));
    if (!made) {
      ADD_FAILURE() << made.error();
      return results;
    }
    std::shared_ptr<GtkShell> shell = *made;
    weak = shell;
    // Works as a chain: script i stores its result and then starts script i + 1, so the results
    // keep the order of the scripts. A failed script is stored too and does not break the chain.
    // Index scripts.size() ends the loop with status 0, at once when there are no scripts.
    next = [&](std::size_t i) {
      if (i == scripts.size()) {
        shell->request_exit(0);
        return;
      }
      // Only i is copied. The other captures are locals of this function, which stay valid because
      // the callbacks run while run() below has not yet returned.
      shell->run_script(scripts[i], [&, i](std::expected<std::string, std::string> r) {
        results.push_back(std::move(r));
        next(i + 1);
      });
    };
    // Exits with status 3, which the check on run() reports as a failure. The timer holds a bare
    // pointer to the shell, so it is removed before the shell can go away.
    const guint guard = g_timeout_add(
        30'000,
        +[](gpointer s) -> gboolean {
          static_cast<GtkShell*>(s)->request_exit(3);
          return G_SOURCE_REMOVE;
        },
        shell.get());
    EXPECT_EQ(shell->run(), 0) << "the run hit its 30 s guard";
    g_source_remove(guard);
    return results;
  }

  // Records a failed script as a test failure and gives null in place of its result.
  static Json parsed(const std::expected<std::string, std::string>& r) {
    if (!r) {
      ADD_FAILURE() << "script failed: " << r.error();
      return nullptr;
    }
    return Json::parse(*r);
  }

  TestDisplay& display = TestDisplay::shared();
};

TEST_F(GtkShellTest, WindowOpensAtItsSizeAndServesThePageFromTheTable) {
  std::pair<int, int> size;
  const auto results = run_scripts({R"JS(
        const missing = await fetch('/no/such/file.js');
        const page = await fetch('/index.html');
        const text = await page.text();
        return {title: document.title, lang: document.documentElement.lang, href: location.href,
                bridge: typeof window.__TAMRIX_BRIDGE__.invoke, missing: missing.status,
                pageType: page.headers.get('content-type'), pageStatus: page.status, hasRoot: !!document.getElementById('root'),
                served: text.length};
      )JS"},
                                   [&](GtkShell& shell) { size = shell.window_size(); });
  ASSERT_EQ(results.size(), 1u);
  const Json r = parsed(results[0]);
  EXPECT_EQ(size, std::make_pair(1480, 920));
  EXPECT_EQ(r["title"], "Tamrix");
  EXPECT_EQ(r["lang"], "vi");
  EXPECT_EQ(r["href"], "tamrix://localhost/index.html");
  EXPECT_EQ(r["bridge"], "function");
  EXPECT_EQ(r["hasRoot"], true);
  EXPECT_EQ(r["missing"], 404);
  EXPECT_EQ(r["pageStatus"], 200);
  EXPECT_EQ(r["pageType"], "text/html; charset=utf-8");
  const platform::EmbeddedFile* index = platform::find_embedded(platform::ui_files(), "/index.html");
  ASSERT_NE(index, nullptr);
  // The page counts UTF-16 units and the table counts bytes, so the two agree only while
  // index.html is plain ASCII.
  EXPECT_EQ(r["served"], index->size);
}

TEST_F(GtkShellTest, TheWindowCannotBeMadeSmallerThanItsMinimum) {
  std::pair<int, int> size;
  const auto results =
      run_scripts({"await new Promise((r) => setTimeout(r, 300)); return 1;"}, [&](GtkShell& shell) {
        // Asks for less than the minimum in both directions; the expected outcome is the minimum
        // itself, 880 by 560. The size is read 200 ms later to give the resize time to take
        // effect, and the script's 300 ms wait keeps the loop running past that point.
        shell.resize_window(300, 200);
        g_timeout_add(
            200,
            +[](gpointer p) -> gboolean {
              // A GLib callback takes one pointer and a lambda passed to it cannot capture, so the
              // shell and the result's address travel in a heap pair. The timer fires once and
              // frees it.
              auto* s = static_cast<std::pair<GtkShell*, std::pair<int, int>*>*>(p);
              *s->second = s->first->window_size();
              delete s;
              return G_SOURCE_REMOVE;
            },
            new std::pair<GtkShell*, std::pair<int, int>*>(&shell, &size));
      });
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(size, std::make_pair(880, 560));
}

TEST_F(GtkShellTest, CallsGetJsonBytesAndRejectionsThroughTheBridge) {
  // JavaScript prints 2 ** 64 as 18446744073709552000, the shortest digits that read back to the
  // same double padded with zeros, hence the rounded texts expected below. The numbers 5 and 2 **
  // 53 fit in 64 bits and are not reported. The view size is read before the zoom is changed.
  const auto results = run_scripts({R"JS(
    const b = window.__TAMRIX_BRIDGE__;
    const echo = await b.invoke('echo', {hash: 'abc', list: [1, 2.5, null], nested: {ok: true}});
    const digits = await b.invoke('digits', {n: 2 ** 64, list: [-(2 ** 66), 1e21, 5], small: 2 ** 53});
    const bytes = await b.invoke('bytes');
    let rejected = null;
    try { await b.invoke('fail', {}); } catch (e) { rejected = e; }
    let unknown = null;
    try { await b.invoke('nope'); } catch (e) { unknown = e; }
    const later = await b.invoke('later');
    const menu = await b.menu({items: []});
    const view = await b.view.innerSize();
    const scale = await b.view.scaleFactor();
    await b.view.setZoom(1.25);
    const u8 = new Uint8Array(bytes);
    let ordered = true;
    for (let i = 0; i < u8.length; i++) if (u8[i] !== i) ordered = false;
    return {echo, digits, isBuffer: bytes instanceof ArrayBuffer, size: bytes.byteLength, ordered,
            rejected, rejectedType: typeof rejected, unknown, later, menu, view, scale};
  )JS"});
  ASSERT_EQ(results.size(), 1u);
  const Json r = parsed(results[0]);
  EXPECT_EQ(r["echo"], (Json{{"hash", "abc"}, {"list", {1, 2.5, nullptr}}, {"nested", {{"ok", true}}}}));
  // The page writes 2^64 and -2^66 as integers past 64 bits, and 1e21 with an exponent.
  EXPECT_EQ(r["digits"], (Json{{"/list/0", "-73786976294838210000"}, {"/n", "18446744073709552000"}}));
  EXPECT_EQ(r["isBuffer"], true);
  EXPECT_EQ(r["size"], 256);
  EXPECT_EQ(r["ordered"], true);
  EXPECT_EQ(r["rejected"], "no such song");
  EXPECT_EQ(r["rejectedType"], "string");
  EXPECT_EQ(r["unknown"], "Command nope not found");
  EXPECT_EQ(r["later"], (Json{{"from", "worker"}}));
  EXPECT_EQ(r["menu"], nullptr);
  EXPECT_EQ(r["view"], (Json{{"height", 920}, {"width", 1480}}));
  EXPECT_EQ(r["scale"], 1);
}

TEST_F(GtkShellTest, EventsFromWorkerThreadsAllReachTheirListeners) {
  // Polls until 100 events are seen or 10 s have passed, so a lost event shows up as a wrong
  // count, not a hang. Order is judged per thread, since events of different threads may
  // interleave freely: each i must be one more than the last from the same thread. The second
  // listener must stay at 0, as no event carries its name.
  const auto results = run_scripts({R"JS(
    const b = window.__TAMRIX_BRIDGE__;
    const seen = [];
    const off = b.listen('tick', (p) => seen.push(p));
    let other = 0;
    b.listen('other', () => other++);
    await b.invoke('burst');
    const start = performance.now();
    while (seen.length < 100 && performance.now() - start < 10000) await new Promise((r) => setTimeout(r, 10));
    off();
    const perThread = [0, 0, 0, 0];
    let inOrder = true;
    const last = [-1, -1, -1, -1];
    for (const p of seen) {
      perThread[p.thread]++;
      if (p.i !== last[p.thread] + 1) inOrder = false;
      last[p.thread] = p.i;
    }
    return {count: seen.length, perThread, inOrder, other};
  )JS"});
  ASSERT_EQ(results.size(), 1u);
  const Json r = parsed(results[0]);
  EXPECT_EQ(r["count"], 100);
  EXPECT_EQ(r["perThread"], (Json{25, 25, 25, 25}));
  EXPECT_EQ(r["inOrder"], true) << "each thread's events keep their order";
  EXPECT_EQ(r["other"], 0);
}

// Replies made on worker threads, many at once and some of megabytes, each reach their own call
// whole; a call whose responder is let go unanswered is rejected. (Reply values made in a script
// context other than the message's own corrupted WebKit's heap after some hundreds of such replies;
// the soak road in ui/e2e is the longer check of that.)
TEST_F(GtkShellTest, ManyRepliesFromWorkerThreadsArriveWholeAndInTheirOwnCalls) {
  // Eight loops of 15 calls give 120 replies. A reply is raw when i + k divides by 5, three times
  // in any 15 consecutive values, so 24 in all. It is large when i + k divides by 8, and adding k
  // to 400000 gives the large replies of different loops different lengths, so a swapped one is
  // noticed.
  const auto results = run_scripts({R"JS(
    const b = window.__TAMRIX_BRIDGE__;
    let wrong = 0, done = 0, bytes = 0;
    const loop = async (k) => {
      for (let i = 0; i < 15; i++) {
        const size = (i + k) % 8 === 0 ? 400000 + k : 10 + ((i * 131 + k * 17) % 3000);
        const raw = (i + k) % 5 === 0;
        const v = await b.invoke('big', {size, raw});
        const length = raw ? v.byteLength : v.length;
        if (length !== size || (raw && new Uint8Array(v)[3] !== 21)) wrong++;
        if (raw) bytes++;
        done++;
      }
    };
    await Promise.all([0, 1, 2, 3, 4, 5, 6, 7].map(loop));
    let dropped = null;
    try { await b.invoke('dropped', {}); dropped = 'answered'; } catch (e) { dropped = e; }
    return {wrong, done, bytes, dropped};
  )JS"});
  ASSERT_EQ(results.size(), 1u);
  const Json r = parsed(results[0]);
  EXPECT_EQ(r["done"], 120);
  EXPECT_EQ(r["wrong"], 0);
  EXPECT_EQ(r["bytes"], 24);
  EXPECT_EQ(r["dropped"], "the call got no reply");
}

// Events sent after the window is gone are dropped: nothing reaches the destroyed view.
TEST_F(GtkShellTest, EventsAfterTheWindowClosedAreDroppedQuietly) {
  std::weak_ptr<GtkShell> weak;
  platform::GtkShellOptions options;
  options.files = platform::ui_files();
  options.on_page_loaded = [&weak] {
    auto shell = weak.lock();
    shell->emit("tick", {{"i", 0}});
    // Nothing here requests an exit: closing the window must end the loop by itself, with status
    // 0.
    shell->close_window();
  };
  auto shell = GtkShell::create(std::move(options)).value();
  weak = shell;
  const guint guard = g_timeout_add(
      30'000,
      +[](gpointer s) -> gboolean {
        static_cast<GtkShell*>(s)->request_exit(3);
        return G_SOURCE_REMOVE;
      },
      shell.get());
  EXPECT_EQ(shell->run(), 0);
  g_source_remove(guard);

  int warnings = 0;
  // Counts GLib warnings and criticals from here on, then passes every message to the standard
  // handler so it is still printed. A call on a destroyed widget would typically show up as one of
  // these.
  const GLogFunc before = g_log_set_default_handler(
      +[](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer count) {
        if ((level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) != 0) ++*static_cast<int*>(count);
        g_log_default_handler(domain, level, message, nullptr);
      },
      &warnings);
  for (int i = 0; i < 50; ++i) shell->emit("tick", {{"i", i}});
  // The join makes sure the worker has emitted before the loop below drains the pending work.
  std::thread([shell] { shell->emit("tick", {{"from", "worker"}}); }).join();
  // run() has returned, so nothing else dispatches queued sources; an event wrongly queued for the
  // dead view would be handled here, while warnings are still being counted.
  while (g_main_context_iteration(nullptr, FALSE)) {}
  bool ran = false;
  // The flag is read right after this call without turning the loop again, so the error has to be
  // delivered before run_script returns.
  shell->run_script("return 1;", [&ran](std::expected<std::string, std::string> r) { ran = !r.has_value(); });
  g_log_set_default_handler(before, nullptr);
  EXPECT_TRUE(ran) << "a script for a window that is gone fails at once";
  EXPECT_EQ(warnings, 0);
}

TEST_F(GtkShellTest, NavigationLeavesNeverTheProgramsPages) {
  // A navigation that went through would discard the script's context together with its return
  // value, so getting the page's own address back shows that the page survived. The 400 ms pause
  // gives the attempt time to take hold.
  const auto results = run_scripts({R"JS(
    location.href = 'http://127.0.0.1:9/elsewhere';
    await new Promise((r) => setTimeout(r, 400));
    window.open('http://127.0.0.1:9/popup');
    return location.href;
  )JS"});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(parsed(results[0]), "tamrix://localhost/index.html");
}

TEST_F(GtkShellTest, AScreenshotOfTheWindowIsWritten) {
  const char* build = std::getenv("TAMRIX_BUILD_DIR");
  const std::filesystem::path png =
      std::filesystem::path(build ? build : std::filesystem::temp_directory_path().string()) /
      "tamrix-window.png";
  // Removes the picture of an earlier run, so that finding the file below proves this run wrote
  // it.
  std::filesystem::remove(png);
  bool written = false;
  const auto results =
      run_scripts({"document.getElementById('ask').click();"
                   "await new Promise((r) => setTimeout(r, 300)); return 1;"});
  ASSERT_EQ(results.size(), 1u);
  // A second window run for the picture itself, once the page has drawn.
  run_scripts({"await new Promise((r) => setTimeout(r, 300)); return 1;"}, [&](GtkShell& shell) {
    // The picture is taken 150 ms after loading while the script holds the window open until about
    // 300 ms, so writing it has to finish within that gap.
    g_timeout_add(
        150,
        +[](gpointer p) -> gboolean {
          auto* job = static_cast<std::tuple<GtkShell*, std::filesystem::path, bool*>*>(p);
          // The flag's address is copied out of the job, because the completion callback may come
          // after the job is deleted.
          std::get<0>(*job)->snapshot_png(std::get<1>(*job).string(),
                                          [flag = std::get<2>(*job)](bool ok) { *flag = ok; });
          delete job;
          return G_SOURCE_REMOVE;
        },
        new std::tuple<GtkShell*, std::filesystem::path, bool*>(&shell, png, &written));
  });
  EXPECT_TRUE(written);
  ASSERT_TRUE(std::filesystem::exists(png));
  EXPECT_GT(std::filesystem::file_size(png), 1000u);
}

}  // namespace
}  // namespace tamrix::test
