// The running program's own file, and the one a restart starts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/api/result.h"

namespace shell::os {

// The path the running program was started from, also after a package manager replaced the file
// there; none where the system does not say.
std::optional<std::filesystem::path> current_executable();

// The program a restart starts: this very program unless an update switched to another.
std::filesystem::path restart_executable();
void set_restart_executable(std::filesystem::path executable);

// Replaces this process with `program` run with `args` (the first the program's own name);
// returns only if that failed, with why.
Error replace_process(const std::filesystem::path& program, const std::vector<std::string>& args);

// Whether the program runs with the superuser's rights.
bool running_as_superuser();

}  // namespace shell::os
