// The peers of the whole-road test in one process: a fake recorder, a loopback OSC listener and
// the generated song. It prints one JSON line with its ports, then answers one command a line on
// standard input, each with one JSON line:
//   project <json>      the recorder's project        folder <id>     the recorder's folder
//   audio <id> <path>   serve a file as recorder audio run <pos> <fps>  run the recorder's clock
//   osc                 the messages heard so far     quit
#include <chrono>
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
    std::cerr << "usage: tamrix-road-peers SONG.wav\n";
    return 2;
  }
  if (!write_song(argv[1], 24.0, 120.0)) {
    std::cerr << "cannot write " << argv[1] << "\n";
    return 1;
  }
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
