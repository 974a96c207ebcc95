// Starting the programs an installation needs: the new version's self-check, and the system's
// package installer with the administrator's consent.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "shell/api/result.h"

namespace shell::updater {

struct Finished {
  int exit_code = 0;   // 128 + the signal for a killed program
  std::string output;  // standard output, at most 64 KiB
};

// Runs `argv` (argv[0] a path, never looked up through a shell) and waits for it; a program
// still running after `timeout` is killed and reported as an error.
Result<Finished> run_program(const std::vector<std::string>& argv, std::chrono::seconds timeout);

// Runs `argv` with `input` as its standard input and waits as long as it takes (a password
// dialog waits for the user), keeping the last 64 KiB of its standard output and error. Stops
// waiting, and fails, once `cancel` is set; the program itself, which may run with other rights,
// is left to finish. `env` replaces the environment when not empty.
Result<Finished> run_to_end(const std::vector<std::string>& argv, int input,
                            const std::shared_ptr<const std::atomic<bool>>& cancel,
                            const std::vector<std::string>& env = {});

}  // namespace shell::updater
