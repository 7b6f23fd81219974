#pragma once
// The recorder-music job: music the recorder's project places and the program does not know yet
// is downloaded once per audio id from the recorder's "/audio/<id>", registered as a song under
// the hash of its bytes (which queues its analysis), and the plan and cue document follow.
#include <cstddef>

#include "engine/engine.hpp"
#include "engine/records.hpp"
#include "link/recorder_http.hpp"

namespace tamrix::analysis_job {

inline constexpr std::size_t recorder_audio_limit = 2'000'000'000;

// {"audio": id, "error": text, "state": "error"}: the status of a download that failed.
json::Value recorder_audio_error_payload(std::string_view id, std::string_view error);

void run_recorder_audio_job(engine::Engine& engine, const engine::RecorderAudioJob& job,
                            const link::RecorderTimeouts& timeouts = {});

}  // namespace tamrix::analysis_job
