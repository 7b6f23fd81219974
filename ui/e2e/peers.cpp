// The peers of the whole-road test in one process: a fake recorder, a loopback OSC listener and
// the generated song. It prints one JSON line with its ports, then answers one command a line on
// standard input, each with one JSON line:
//   project <json>      the recorder's project        folder <id>     the recorder's folder
//   audio <id> <path>   serve a file as recorder audio run <pos> <fps>  run the recorder's clock
//   osc                 the messages heard so far     quit
//   now                 the peers' clock (ms)         byes            when each goodbye arrived (ms)
//   link                every datagram at the recorder's link port, in arrival order (hex bytes)
// A second argument, when given, is the song's length in seconds (24 when left out).
// Every time given is in milliseconds since the peers started, on one clock for all.
#include <sched.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_recorder/fake_recorder.hpp"
#include "osc_peer/osc_peer.hpp"
#include "signals/signals.hpp"

namespace {

using nlohmann::json;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool write_song(const std::string& path, double seconds, double bpm) {
  const auto song = tamrix::signals::demo_song(seconds, 44100, bpm);
  const std::vector<tamrix::signals::Samples> channels{song.left, song.right};
  const auto wav = tamrix::signals::wav_pcm16(channels, song.rate);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: tamrix-road-peers SONG.wav [SECONDS]\n";
    return 2;
  }
  const double seconds = argc > 2 ? std::atof(argv[2]) : 24.0;
  if (!(seconds > 0.0) || !write_song(argv[1], seconds, 120.0)) {
    std::cerr << "cannot write " << argv[1] << "\n";
    return 1;
  }
  // These peers are the roads' clock and stopwatch: the recorder's clock datagrams and the listener's
  // arrival times. On a loaded machine a starved peer would send its clock late or stamp an arrival
  // late, and the program would be blamed for it. Where the system allows it, the peers' threads (all
  // started below, so they inherit it) run at a real-time priority under the program's firing loop.
  sched_param timing{};
  timing.sched_priority = 5;
  (void)sched_setscheduler(0, SCHED_FIFO, &timing);
  tamrix::fake::FakeRecorder recorder;
  if (auto started = recorder.start(); !started) {
    std::cerr << "recorder: " << started.error() << "\n";
    return 1;
  }
  tamrix::oscpeer::OscListener listener;
  if (!listener.ok()) {
    std::cerr << "no OSC listener\n";
    return 1;
  }
  const auto t0 = std::chrono::steady_clock::now();
  const auto since_start = [t0](std::chrono::steady_clock::time_point at) {
    return std::chrono::duration<double, std::milli>(at - t0).count();
  };
  std::cout
      << json{{"udp", recorder.udp_port()}, {"http", recorder.http_port()}, {"osc", listener.port()}}.dump()
      << std::endl;

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    json reply{{"ok", true}};
    if (cmd == "project") {
      std::string rest;
      std::getline(in, rest);
      json project = json::parse(rest, nullptr, false);
      if (project.is_discarded())
        reply = {{"ok", false}, {"error", "bad json"}};
      else
        recorder.set_project(std::move(project));
    } else if (cmd == "folder") {
      std::string id;
      in >> id;
      recorder.set_folder(id);
    } else if (cmd == "audio") {
      std::string id, path;
      in >> id >> path;
      recorder.set_audio(id, read_file(path));
    } else if (cmd == "run") {
      double pos = 0.0, fps = 25.0;
      in >> pos >> fps;
      recorder.run(pos, fps);
    } else if (cmd == "osc") {
      json heard = json::array();
      for (const auto& a : listener.arrivals())
        heard.push_back({{"address", a.address},
                         {"ms", std::chrono::duration<double, std::milli>(a.at - t0).count()},
                         {"first", a.first}});
      reply["heard"] = std::move(heard);
    } else if (cmd == "hellos") {
      reply["hellos"] = recorder.datagrams_of("hello").size();
    } else if (cmd == "now") {
      reply["ms"] = since_start(std::chrono::steady_clock::now());
    } else if (cmd == "byes") {
      json byes = json::array();
      for (const auto& d : recorder.datagrams_of("bye"))
        byes.push_back({{"ms", since_start(d.at)}, {"bytes", d.bytes}});
      reply["byes"] = std::move(byes);
    } else if (cmd == "link") {
      // One socket, one queue: the order here is the order the datagrams were sent in.
      static constexpr char digits[] = "0123456789abcdef";
      json all = json::array();
      for (const auto& d : recorder.datagrams()) {
        std::string hex;
        for (const unsigned char c : d.bytes) {
          hex.push_back(digits[c >> 4]);
          hex.push_back(digits[c & 15]);
        }
        all.push_back({{"kind", d.kind}, {"ms", since_start(d.at)}, {"hex", std::move(hex)}});
      }
      reply["link"] = std::move(all);
    } else if (cmd == "quit") {
      std::cout << reply.dump() << std::endl;
      break;
    } else {
      reply = {{"ok", false}, {"error", "unknown command"}};
    }
    std::cout << reply.dump() << std::endl;
  }
  recorder.stop();
  return 0;
}
