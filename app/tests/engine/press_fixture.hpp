#pragma once
// Small builders of targets, pads and recorder cues for the press-job, plan and cue-document
// tests, and an engine whose Resolume destination is the settings' own (preferences unread).
#include <string>
#include <vector>

#include "engine/engine_fixture.hpp"
#include "engine/press_job.hpp"
#include "json/json.hpp"

namespace press_test {

using namespace tamrix;
using engine::OscMessage;

inline OscArg i(int v) { return OscArg{OscArgKind::int_, v}; }
inline OscArg f(double v) { return OscArg{OscArgKind::float_, v}; }

inline Target res(std::string address, std::vector<OscArg> args = {}, std::vector<OscArg> up = {}) {
  Target t;
  t.kind = TargetKind::res;
  t.address = std::move(address);
  t.args = std::move(args);
  t.upArgs = std::move(up);
  return t;
}

inline TargetMsg extra(std::string address, std::string kind = "", std::vector<OscArg> args = {},
                       std::vector<OscArg> up = {}) {
  return TargetMsg{std::move(address), std::move(args), std::move(up), OpenKind<TargetMsgKind>::parse(kind),
                   0};
}

inline Target cue_target(std::string cue_id) {
  Target t;
  t.kind = TargetKind::tc;
  t.cueId = std::move(cue_id);
  return t;
}

inline engine::TcCue cue(std::string id, std::string mode, std::optional<engine::TcMsg> down,
                         std::optional<engine::TcMsg> up = std::nullopt) {
  engine::TcCue c;
  c.id = std::move(id);
  c.mode = tamrix::OpenKind<tamrix::show::CueMode>::parse(mode);
  c.down = std::move(down);
  c.up = std::move(up);
  return c;
}

inline OscMessage m(std::string host, std::string address, std::vector<OscArg> args, std::uint16_t port) {
  return OscMessage{std::move(host), std::move(address), std::move(args), port};
}

// The Resolume destination of the default settings without reading Resolume's preferences.
struct PressFixture : EngineFixture {
  ScopedEnv no_prefs{"TAMRIX_NO_RES_PREFS", ""};
  Settings settings = default_settings();
  engine::TcState tc;
  // Resolume's destination for the fixture's settings and project as they are now.
  resfiles::OscDest dest() const { return engine::read_resolume_destination(settings, tc); }
};

}  // namespace press_test
