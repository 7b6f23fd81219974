#pragma once
// An engine with songs set by hand (document, press lists, beats) and a recorder project that
// places them, for the plan, cue-document and snapshot tests.
#include <memory>
#include <string>
#include <vector>

#include "engine/plan.hpp"
#include "engine/press_fixture.hpp"

namespace press_test {

inline Target keyed(int note, std::string name = {}) {
  Target t = res("/composition/layers/1/clips/" + std::to_string(note) + "/connect");
  t.key = "n:1:" + std::to_string(note);
  t.name = std::move(name);
  return t;
}

inline Pad pad_with(std::vector<Target> targets, Spread spread = Spread::turn, std::string name = "P") {
  Pad p;
  p.name = std::move(name);
  p.targets = std::move(targets);
  p.spread = spread;
  return p;
}

// Hashes of the songs the fixture's tests place.
inline constexpr const char* song1 = "00000000000000a1";
inline constexpr const char* song2 = "00000000000000a2";

inline engine::Press press(double t, std::uint32_t slot = 0) { return engine::Press{t, 0.5f, slot, false}; }

struct PlanFixture : PressFixture {
  PlanFixture() { set_fps(30.0); }

  void set_fps(double fps) {
    engine->tc_state.with([&](engine::TcState& project) { project.fps = fps; });
  }

  // A song with these pads and one press list per pad; beats at `beats` seconds (bars of 4).
  void add_song(const std::string& hash, std::vector<Pad> pads,
                std::vector<std::vector<engine::Press>> presses, std::vector<double> beats = {},
                double duration = 240.0) {
    engine::SongEntry e;
    e.doc.hash = hash;
    e.doc.name = hash;
    e.doc.duration = duration;
    e.doc.pads = std::move(pads);
    e.state = engine::SongState::ready;
    for (auto& list : presses)
      e.presses.push_back(std::make_shared<const std::vector<engine::Press>>(std::move(list)));
    auto a = std::make_shared<Analysis>();
    a->beatsPerBar = 4;
    a->bpm = 120.0;
    for (std::size_t k = 0; k < beats.size(); ++k) {
      a->beats.push_back(
          Beat{beats[k], static_cast<std::int32_t>(k / 4), static_cast<std::uint8_t>(k % 4 + 1), 1.0f});
    }
    e.analysis = std::move(a);
    engine->songs.with(
        [&](engine::SongTable& songs) { songs.insert_or_assign(*SongHash::parse(hash), std::move(e)); });
  }

  // Places the song's audio (id "a-" + hash) in a folder of the project.
  void place(const std::string& hash, double start, double frames, double offset,
             std::optional<std::string> folder = "f1", std::string clip = "") {
    engine->tc_state.with([&](engine::TcState& project) {
      engine::TcMusic m;
      m.id = clip.empty() ? "clip" + std::to_string(project.music.size() + 1) : clip;
      m.folderId = std::move(folder);
      m.audio = "a-" + hash;
      m.name = hash + ".wav";
      m.startFrame = start;
      m.durationFrames = frames;
      m.audioOffset = offset;
      project.music.push_back(std::move(m));
      project.activeFolderId = "f1";
    });
    engine->tc_audio_hashes.with([&](auto& map) { map["a-" + hash] = hash; });
  }

  std::shared_ptr<const engine::Plan> rebuild() {
    engine::engine_rebuild(*engine);
    return engine->plan.copy();
  }

  // The MIDI keys of the plan's entries, in plan order.
  static std::vector<std::string> keys(const engine::Plan& plan) {
    std::vector<std::string> out;
    for (const auto& e : plan.entries) out.push_back(e.job->key);
    return out;
  }
  static std::vector<double> ats(const engine::Plan& plan) {
    std::vector<double> out;
    for (const auto& e : plan.entries) out.push_back(e.at);
    return out;
  }
};

}  // namespace press_test
