// bench-shell_roundtrip: the time of one command round trip through the real window,
// measured by the page itself (performance.now around each awaited invoke). Needs an X
// display (run it under xvfb-run). After 200 warm-up calls, 2,000 calls in 100 groups of
// 20; prints the median, 90th percentile and slowest of the group means. The goal is a
// median under 1 ms.
#include <cstdio>
#include <memory>
#include <string>

#include "platform/gtk/gtk_shell.hpp"

using namespace tamrix::platform;

int main() {
  std::weak_ptr<GtkShell> weak;
  std::string result;
  GtkShellOptions options;
  options.files = ui_files();
  options.on_call = [](std::string, Payload payload, Responder respond) {
    respond(Reply::json(std::get<nlohmann::json>(payload)));
  };
  options.on_page_loaded = [&] {
    auto shell = weak.lock();
    shell->run_script(R"JS(
      const b = window.__TAMRIX_BRIDGE__;
      for (let i = 0; i < 200; i++) await b.invoke('echo', {i});
      // The page's clock is coarse (about 1 ms), so single calls are timed in groups of
      // 20: each group's mean is one sample, and the median is taken over the groups.
      const groups = [];
      for (let g = 0; g < 100; g++) {
        const t0 = performance.now();
        for (let i = 0; i < 20; i++) await b.invoke('echo', {hash: '0123456789abcdef', i});
        groups.push((performance.now() - t0) / 20);
      }
      groups.sort((x, y) => x - y);
      return {median: groups[50], p90: groups[90], max: groups[99]};
    )JS",
                      [&, shell](std::expected<std::string, std::string> r) {
                        result = r ? *r : "error: " + r.error();
                        shell->request_exit(0);
                      });
  };
  auto made = GtkShell::create(std::move(options));
  if (!made) {
    std::fprintf(stderr, "bench-shell_roundtrip: %s\n", made.error().c_str());
    return 1;
  }
  weak = *made;
  const int status = (*made)->run();
  std::printf("command round trip through the window, milliseconds: %s (goal: median < 1)\n", result.c_str());
  std::fflush(stdout);
  return status;
}
