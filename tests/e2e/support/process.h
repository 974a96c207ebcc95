// A child process in its own process group, with its output in files. Destroying it stops the
// whole group, so nothing a test started outlives the test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "result.h"

namespace e2e {

class Session;

using Environment = std::map<std::string, std::string>;

struct SpawnOptions {
  std::vector<std::string> argv;            // argv[0] is looked up in the PATH of `env`
  Environment env;                          // the child's whole environment
  std::filesystem::path working_directory;  // empty: the parent's
  std::filesystem::path stdout_path;
  std::filesystem::path stderr_path;
  std::optional<int> inherited_fd;  // kept open in the child under the same number
};

class Process {
 public:
  static Result<Process> spawn(const SpawnOptions& options);
  // Starts `argv` with the session's environment plus `extra_env`, in the session's home, with
  // its output in the session's log folder.
  static Result<Process> start(const Session& session, std::vector<std::string> argv,
                               const Environment& extra_env = {});

  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  pid_t pid() const { return pid_; }
  // The exit code, or 128 + signal number; nullopt while it still runs after `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  bool running();
  // Sends SIGTERM to the program only, as `kill PID` would; its process group is left alone.
  void terminate();
  // Sends the signal to the program only, as `kill -SIGNAL PID` would.
  void send_signal(int number);

  std::string stdout_text() const;
  std::string stderr_text() const;
  const std::filesystem::path& stdout_path() const { return stdout_path_; }
  const std::filesystem::path& stderr_path() const { return stderr_path_; }

 private:
  Process(pid_t pid, std::filesystem::path stdout_path, std::filesystem::path stderr_path);
  std::optional<int> poll_exit();
  void stop_group();

  // The child is reaped only on destruction, so its pid (and group id) cannot be reused while
  // this object may still signal it.
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
  std::filesystem::path stdout_path_;
  std::filesystem::path stderr_path_;
};

}  // namespace e2e
