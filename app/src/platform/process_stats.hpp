#pragma once
// What the system says about this process and the machine: resident memory, the load, the
// processor. For the benchmark programs' reports; every figure is best effort.
#include <cstdint>
#include <optional>
#include <string>

namespace tamrix::platform {

// Bytes of this process's memory resident now; none when the system does not say.
std::optional<std::uint64_t> resident_bytes();

// The most bytes resident at once since the start or the last reset_peak_resident(); none when
// the system does not say.
std::optional<std::uint64_t> peak_resident_bytes();

// Lowers the peak resident mark to the current size; false when the system refuses.
bool reset_peak_resident();

// The system's load averages as it prints them (Linux: "0.52 0.58 0.59 1/467 12345"); empty
// when unreadable.
std::string load_average_line();

// The processor's model name; "unknown" when the system does not say.
std::string cpu_model_name();

// The processors this process may run on as the system lists them (" 0-7"); " unknown" when
// the system does not say.
std::string allowed_cpus_text();

}  // namespace tamrix::platform
