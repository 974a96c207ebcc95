// The running program's own file, and the one a restart starts.
#pragma once

#include <filesystem>
#include <optional>

namespace shell::os {

// The path the running program was started from, also after a package manager replaced the file
// there; none where the system does not say.
std::optional<std::filesystem::path> current_executable();

// The program a restart starts: this very program unless an update switched to another.
std::filesystem::path restart_executable();
void set_restart_executable(std::filesystem::path executable);

}  // namespace shell::os
