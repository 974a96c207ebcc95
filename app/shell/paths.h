// The application's folders, after the XDG base directory rules. Each is resolved anew on every
// call; an empty path means there is none (no usable home folder), and nothing is kept there.
#pragma once

#include <filesystem>
#include <string_view>

namespace shell {

// The user's configuration base ($XDG_CONFIG_HOME, else ~/.config), which other programs' files
// such as autostart entries live under too.
std::filesystem::path config_home();

std::filesystem::path config_dir(std::string_view identifier);  // settings, window state
std::filesystem::path log_dir(std::string_view identifier);
std::filesystem::path data_dir(std::string_view identifier);  // the web engine's data
std::filesystem::path cache_dir(std::string_view identifier);

}  // namespace shell
