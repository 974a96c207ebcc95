/*
 * Starts child programs with posix_spawn, collects their output through a pipe and turns their
 * wait status into an exit code. run_program works against one deadline that covers both reading
 * and waiting, and kills a program that overruns it. run_to_end has no deadline: it alternates
 * between short polls of the pipe and waitpid until the program ends or the cancel flag is set.
 * Both give up their own write end right after the spawn, which the end-of-file test on the pipe
 * depends on.
 */
#include "shell/updater/posix/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "shell/os/posix/unique_fd.h"

// POSIX leaves it to the program to declare environ.
extern char** environ;

namespace shell::updater {
namespace {

constexpr std::size_t kMaxOutput = 64 * 1024;

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  // The pointers borrow the strings' storage, so the vector passed in must stay alive and
  // unchanged until the spawn has returned. The closing null is how the child's argument or
  // environment list ends; an empty vector gives a list of just that null.
  std::vector<char*> pointers;
  for (const auto& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // This follows the shell convention: a program killed by SIGKILL, signal 9, gives 137, while one
  // that exits with 3 gives 3.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

// Ties the init and destroy calls to a scope, so an early return cannot leak the action list.
// Copying is barred because two owners would destroy the same list.
class Actions {
 public:
  Actions() { posix_spawn_file_actions_init(&actions_); }
  ~Actions() { posix_spawn_file_actions_destroy(&actions_); }
  Actions(const Actions&) = delete;
  Actions& operator=(const Actions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Returns the exit status once the child ended, or -1 after the deadline.
int wait_until(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    int status = 0;
    // Asked before the deadline is looked at, so a child that has already ended is reported even
    // when time has just run out.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return 0;
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

Result<Finished> run_program(const std::vector<std::string>& argv, std::chrono::seconds timeout) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return make_error(std::string("pipe: ") + std::strerror(errno));
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  Actions actions;
  // The pipe's own descriptors close on exec, but a dup2 copy does not, so the child keeps just
  // its standard output.
  posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  auto args = c_argv(argv);
  // posix_spawn returns the error number itself, so errno is not consulted here.
  if (const int error = posix_spawn(&pid, args[0], actions.get(), nullptr, args.data(), environ)) {
    return make_error("cannot run " + argv[0] + ": " + std::strerror(error));
  }
  write_end.reset();

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Finished finished;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd poll_fd{read_end.get(), POLLIN, 0};
    // A timeout or an interrupted poll goes round again, where the time left is worked out afresh.
    if (poll(&poll_fd, 1, static_cast<int>(left.count())) <= 0) continue;
    const auto got = read(read_end.get(), buffer, sizeof buffer);
    if (got <= 0) break;
    // The first 64 KiB are kept. With 65000 bytes stored there is room for 536 more; the rest is
    // still read and dropped, so the child does not block on a full pipe.
    const auto room = kMaxOutput - std::min(kMaxOutput, finished.output.size());
    finished.output.append(buffer, std::min(room, static_cast<std::size_t>(got)));
  }
  const int status = wait_until(pid, deadline);
  if (status < 0) {
    kill(pid, SIGKILL);
    // The killed child still has to be reaped, or it would remain as a zombie.
    waitpid(pid, nullptr, 0);
    return make_error(argv[0] + " did not finish within " + std::to_string(timeout.count()) + " s");
  }
  finished.exit_code = exit_code_of(status);
  return finished;
}

Result<Finished> run_to_end(const std::vector<std::string>& argv, int input,
                            const std::shared_ptr<const std::atomic<bool>>& cancel,
                            const std::vector<std::string>& env) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return make_error(std::string("pipe: ") + std::strerror(errno));
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  Actions actions;
  posix_spawn_file_actions_adddup2(actions.get(), input, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDERR_FILENO);
  pid_t pid = 0;
  auto args = c_argv(argv);
  auto env_pointers = c_argv(env);
  // An empty env must not reach the child as a list holding only the null, which would give it no
  // environment at all.
  char** envp = env.empty() ? environ : env_pointers.data();
  if (const int error = posix_spawn(&pid, args[0], actions.get(), nullptr, args.data(), envp)) {
    return make_error("cannot run " + argv[0] + ": " + std::strerror(error));
  }
  write_end.reset();

  Finished finished;
  char buffer[4096];
  bool open_output = true;
  for (;;) {
    // Looked at once per round, and a round waits about 100 ms at most, so cancelling takes effect
    // quickly. A null cancel means the wait cannot be cancelled.
    if (cancel && cancel->load()) {
      return make_error("stopped waiting for " + argv[0] + ": the application is ending");
    }
    if (open_output) {
      pollfd poll_fd{read_end.get(), POLLIN, 0};
      if (poll(&poll_fd, 1, 100) > 0) {
        const auto got = read(read_end.get(), buffer, sizeof buffer);
        if (got <= 0) {
          open_output = false;
        } else {
          finished.output.append(buffer, static_cast<std::size_t>(got));
          if (finished.output.size() > kMaxOutput) {
            // Drops the oldest bytes: 65000 stored plus 4096 new makes 69096, so 3560 go and 65536
            // stay.
            finished.output.erase(0, finished.output.size() - kMaxOutput);
          }
        }
      }
    } else {
      // A pipe at end of file makes poll return at once, so without this sleep the loop would spin
      // until the program ends.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      finished.exit_code = exit_code_of(status);
      return finished;
    }
    if (done < 0 && errno != EINTR) return make_error("lost track of " + argv[0]);
  }
}

}  // namespace shell::updater
