#pragma once
// The Resolume check, a command-line mode of the program: it presses every kind of parameter of
// the open composition like a pad, reads each back over Resolume's web API, puts Resolume back
// as it was and writes a report.
#include <filesystem>
#include <string>
#include <vector>

namespace tamrix::rescheck {

// Runs the whole check with the arguments that follow "--resolume-check". Returns the exit
// code: 0 without errors, 1 when an item ended with an error, 2 when Resolume's composition
// could not be read.
int resolume_check(const std::vector<std::string>& args);

// "Tamrix-KIEM-TRA-RESOLUME-{stamp}.txt" in the Desktop folder under HOME, else under
// USERPROFILE, else in the temporary folder.
std::filesystem::path default_report_path(const std::string& stamp);

}  // namespace tamrix::rescheck
