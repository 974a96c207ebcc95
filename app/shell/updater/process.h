// Starting the programs an installation needs: the new version's self-check, and the system's
// package installer.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "../result.h"

namespace shell::updater {

struct Finished {
  int exit_code = 0;   // 128 + the signal for a killed program
  std::string output;  // standard output, at most 64 KiB
};

// Runs `argv` (argv[0] a path, never looked up through a shell) and waits for it; a program
// still running after `timeout` is killed and reported as an error.
Result<Finished> run_program(const std::vector<std::string>& argv, std::chrono::seconds timeout);

// Starts `argv` in a session of its own, not waited for. Fails when it cannot be started or
// ends with a failure within `grace`.
Status start_detached(const std::vector<std::string>& argv, std::chrono::milliseconds grace);

}  // namespace shell::updater
