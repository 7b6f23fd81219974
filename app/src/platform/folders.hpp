#pragma once
// Where this system keeps a program's files and the user's own: the per-application data
// folder, the user's Documents folder and the temporary directory, found by the system's own
// rules (the XDG rules on Linux).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tamrix::platform {

// Reads one environment variable; absent when unset. Tests pass their own.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_env(const char* name);
// The variable's value when it is set and not empty.
std::optional<std::string> non_empty_env(const EnvLookup& env, const char* name);

// The per-application data folder of `app`: $XDG_DATA_HOME/<app> when that variable holds
// an absolute path, else $HOME/.local/share/<app>; nothing when neither can be told.
std::optional<std::filesystem::path> app_data_folder(std::string_view app,
                                                     const EnvLookup& env = process_env);

// A folder named in the XDG user-dirs text (`key` such as "XDG_DOCUMENTS_DIR"), given as
// "$HOME/..." or an absolute path; the last assignment wins, as in a shell. Nothing when the
// text does not name one, or names $HOME itself (the folder is switched off).
std::optional<std::filesystem::path> xdg_user_dir_from(std::string_view user_dirs_text, std::string_view key,
                                                       const std::filesystem::path& home);

// The user's Documents folder: the XDG one ($XDG_CONFIG_HOME/user-dirs.dirs, else
// ~/.config/user-dirs.dirs) when configured, else ~/Documents; nothing without a home.
// Environment values and the file must be valid UTF-8, since the folder is shown and sent
// as text. The parsed file is kept until its modification time or $HOME changes.
std::optional<std::filesystem::path> documents_folder();

// The folder a file dialog opens in when the page names none (a bare file name or nothing):
// the folder of the last dialog that was answered, while it still exists, else the user's
// Documents folder when it exists, else the home folder. Nothing when none of them exists,
// which leaves the choice to the dialog.
std::optional<std::filesystem::path> dialog_start_folder(
    const std::optional<std::filesystem::path>& last, const std::optional<std::filesystem::path>& documents,
    const std::optional<std::filesystem::path>& home);

// The system's temporary directory; "/tmp" when it cannot be told.
std::filesystem::path temp_folder();

// The path of the running program's executable; nothing when the system does not say.
std::optional<std::filesystem::path> executable_path();

}  // namespace tamrix::platform
