/*
 * Starts programs as leaders of their own process groups, watches for their exit and takes the
 * whole group down again. Memory is prepared before the fork; the child then makes only system
 * calls, and a failed step travels back as a small record through a pipe that a successful exec
 * closes. The parent blocks on that pipe, so spawn() can return an error naming the step. An
 * exited leader is left as a zombie until stop_group() reaps it, which keeps its pid and group id
 * reserved.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#include "files.h"
#include "posix.h"
#include "session.h"
#include "wait.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// Everything the child needs, prepared before fork: between fork and exec the child makes only
// async-signal-safe calls.
struct ChildPlan {
  std::string program;
  std::vector<std::string> argv_storage{};
  std::vector<std::string> env_storage{};
  // Pointers into the two storage vectors, ended by null. Moving a plan keeps them valid because
  // the vectors hand over their buffers; a copy's would still point into the original.
  std::vector<char*> argv{};
  std::vector<char*> envp{};
  std::string working_directory{};
  std::string stdout_path{};
  std::string stderr_path{};
  int inherited_fd = -1;
  pid_t parent = 0;
};

// The steps a child takes before exec; on failure it reports which one, and errno.
enum class ChildStep {
  new_group,
  parent_death_signal,
  open_stdin,
  open_stdout,
  open_stderr,
  redirect,
  keep_inherited_fd,
  chdir,
  exec
};

// Indexed by ChildStep, so the order must match the enum.
constexpr std::array kChildStepNames = {
    "setpgid",           "prctl", "open /dev/null", "open stdout file", "open stderr file", "dup2",
    "keep inherited fd", "chdir", "execve"};

struct ChildFailure {
  ChildStep step;
  int error_number;
};

std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Searches the PATH the child will have, not the harness's, because execve itself does no search.
// A name with a slash is returned unchecked; if it is wrong, the exec step reports it.
Result<std::string> find_program(const std::string& name, const Environment& env) {
  if (name.find('/') != std::string::npos) return name;
  const auto path = env.find("PATH");
  const std::string search = path != env.end() ? path->second : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = search.find(':', start);
    // At the last entry `end` is npos and the length overruns, which substr takes as the rest: in
    // /usr/bin:/bin the first round takes 8 characters from 0, the second everything from 9.
    const std::string dir = search.substr(start, end - start);
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    std::error_code ignored;
    if (std::filesystem::is_regular_file(candidate, ignored) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (end == std::string::npos) return Error{"'" + name + "' is not in PATH " + search};
    start = end + 1;
  }
}

Result<ChildPlan> plan_child(const SpawnOptions& options) {
  if (options.argv.empty()) return Error{"nothing to run: empty argv"};
  auto program = find_program(options.argv.front(), options.env);
  if (!program) return Error{program.error()};
  ChildPlan plan{.program = *program,
                 .argv_storage = options.argv,
                 .working_directory = options.working_directory.string(),
                 .stdout_path = options.stdout_path.string(),
                 .stderr_path = options.stderr_path.string(),
                 .inherited_fd = options.inherited_fd.value_or(-1),
                 .parent = ::getpid()};
  for (const auto& [name, value] : options.env) plan.env_storage.push_back(name + "=" + value);
  plan.argv = c_strings(plan.argv_storage);
  plan.envp = c_strings(plan.env_storage);
  return plan;
}

[[noreturn]] void fail_child(int report_fd, ChildStep step) {
  // errno is saved first, before the write can change it. Leaving by _exit skips the exit handlers
  // and stream buffers copied from the harness.
  const ChildFailure failure{step, errno};
  [[maybe_unused]] const auto written = ::write(report_fd, &failure, sizeof failure);
  ::_exit(127);
}

int open_output(const std::string& path) {
  return path.empty() ? ::open("/dev/null", O_WRONLY | O_CLOEXEC)
                      : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

// Blocked and ignored signals are inherited through exec, so a program could otherwise start deaf
// to SIGTERM. SIGKILL and SIGSTOP refuse the change, and that result is ignored.
void reset_signals() {
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number)
    ::signal(signal_number, SIG_DFL);
}

[[noreturn]] void run_child(const ChildPlan& plan, int report_fd) {
  if (::setpgid(0, 0) != 0) fail_child(report_fd, ChildStep::new_group);
  // Dies with the test runner even when it is killed outright.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
    fail_child(report_fd, ChildStep::parent_death_signal);
  // If the runner died before prctl took effect, the death signal will never come; the changed
  // parent gives that away, and no one is left to read a report.
  if (::getppid() != plan.parent) ::_exit(127);
  reset_signals();
  // Nothing of the parent's leaks into the program except what is handed on explicitly.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_in < 0) fail_child(report_fd, ChildStep::open_stdin);
  const int out = open_output(plan.stdout_path);
  if (out < 0) fail_child(report_fd, ChildStep::open_stdout);
  const int err = open_output(plan.stderr_path);
  if (err < 0) fail_child(report_fd, ChildStep::open_stderr);
  // The copies on 0, 1 and 2 do not inherit close-on-exec, so they outlive execve while the
  // descriptors they came from close.
  if (::dup2(null_in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
    fail_child(report_fd, ChildStep::redirect);
  // close_range has marked this descriptor too, so clearing its flag must come after that call.
  if (plan.inherited_fd >= 0 && ::fcntl(plan.inherited_fd, F_SETFD, 0) != 0)
    fail_child(report_fd, ChildStep::keep_inherited_fd);
  if (!plan.working_directory.empty() && ::chdir(plan.working_directory.c_str()) != 0)
    fail_child(report_fd, ChildStep::chdir);
  ::execve(plan.program.c_str(), plan.argv.data(), plan.envp.data());
  fail_child(report_fd, ChildStep::exec);
}

// Empty when the child reached exec; otherwise why it did not.
std::optional<Error> child_start_failure(const UniqueFd& report, const ChildPlan& plan) {
  ChildFailure failure{};
  ssize_t got = 0;
  do {
    got = ::read(report.get(), &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  // A whole record means a failed step. At a successful exec the close-on-exec write end shuts and
  // the read gives 0 bytes.
  if (got != static_cast<ssize_t>(sizeof failure)) return std::nullopt;
  const auto step = static_cast<std::size_t>(failure.step);
  const char* step_name = step < kChildStepNames.size() ? kChildStepNames[step] : "?";
  return Error{"starting " + plan.program + ": " + step_name + ": " +
               errno_text(failure.error_number)};
}

// Whether any process of `group` still runs. Zombies do not count: orphans are not always reaped
// (a container's init may not), and a zombie runs no code.
bool group_has_running_members(pid_t group) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string stat = read_file(entry.path() / "stat");
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos) continue;
    char state = 0;
    long parent = 0, member_group = 0;
    // Counted after the name's last ')', the fields are state, parent and group: "42 (sh) S 1 40"
    // gives S, 1 and 40.
    if (std::sscanf(stat.c_str() + name_end + 1, " %c %ld %ld", &state, &parent, &member_group) ==
            3 &&
        member_group == group && state != 'Z' && state != 'X')
      return true;
  }
  return false;
}

}  // namespace

Result<Process> Process::spawn(const SpawnOptions& options) {
  auto plan = plan_child(options);
  if (!plan) return Error{plan.error()};
  auto report = make_pipe();
  if (!report) return Error{report.error()};

  const pid_t pid = ::fork();
  if (pid < 0) return Error{"fork: " + errno_text(errno)};
  if (pid == 0) run_child(*plan, report->write_end.get());

  ::setpgid(pid, pid);  // also here, so the group exists before anyone signals it
  // The parent's copy must go before the read, or end of file would never arrive and the read
  // would hang after a successful exec.
  report->write_end.reset();
  if (auto failure = child_start_failure(report->read_end, *plan)) {
    ::waitpid(pid, nullptr, 0);
    return *failure;
  }
  return Process(pid, options.stdout_path, options.stderr_path);
}

Result<Process> Process::start(const Session& session, std::vector<std::string> argv,
                               const Environment& extra_env) {
  if (argv.empty()) return Error{"nothing to run: empty argv"};
  const auto logs = session.new_log_paths(std::filesystem::path(argv.front()).filename().string());
  SpawnOptions options{.argv = std::move(argv),
                       .env = session.env(),
                       .working_directory = session.home(),
                       .stdout_path = logs.stdout_path,
                       .stderr_path = logs.stderr_path,
                       .inherited_fd = std::nullopt};
  for (const auto& [name, value] : extra_env) options.env[name] = value;
  return spawn(options);
}

Process::Process(pid_t pid, std::filesystem::path stdout_path, std::filesystem::path stderr_path)
    : pid_(pid), stdout_path_(std::move(stdout_path)), stderr_path_(std::move(stderr_path)) {}

// A pid of -1 marks an object without a child, so the moved-from one's destructor stops nothing.
Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      exit_code_(other.exit_code_),
      stdout_path_(std::move(other.stdout_path_)),
      stderr_path_(std::move(other.stderr_path_)) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    // The child held so far is stopped first, as nothing would track it afterwards; this can block
    // as long as stop_group() does.
    if (pid_ > 0) stop_group();
    pid_ = std::exchange(other.pid_, -1);
    exit_code_ = other.exit_code_;
    stdout_path_ = std::move(other.stdout_path_);
    stderr_path_ = std::move(other.stderr_path_);
  }
  return *this;
}

Process::~Process() {
  if (pid_ > 0) stop_group();
}

std::optional<int> Process::poll_exit() {
  if (exit_code_ || pid_ <= 0) return exit_code_;
  // Zeroed because waitid with WNOHANG succeeds even when nothing has exited; si_pid still 0 tells
  // that case apart.
  siginfo_t info{};
  // WNOWAIT: look, but leave the zombie until destruction.
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
      info.si_pid == 0)
    return std::nullopt;
  // A death by signal is reported the shell's way: SIGKILL, number 9, gives 137.
  exit_code_ = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
  return exit_code_;
}

std::optional<int> Process::wait_exit(std::chrono::milliseconds timeout) {
  wait_until([this] { return poll_exit().has_value(); }, timeout, 10ms);
  return poll_exit();
}

bool Process::running() {
  return pid_ > 0 && !poll_exit();
}

void Process::terminate() {
  send_signal(SIGTERM);
}

void Process::send_signal(int number) {
  // Reaches the leader alone, not its group. The pid cannot have been reused, as an exited leader
  // stays a zombie until stop_group().
  if (running()) ::kill(pid_, number);
}

void Process::stop_group() {
  // A leader that has already exited gets no SIGTERM round; its leftover group members go straight
  // to SIGKILL.
  if (!poll_exit()) {
    ::kill(-pid_, SIGTERM);
    wait_until([this] { return poll_exit().has_value(); }, 10s, 10ms);
  }
  // Whatever is left in the group (children the program did not take down) goes too. The leader
  // stays unreaped until its group is gone, so the group id cannot be taken by anyone else.
  ::kill(-pid_, SIGKILL);
  // SIGKILL takes effect asynchronously, so the members are waited for. The leader, by now a
  // zombie in the same group, must not count, or this would run to its limit.
  wait_until([this] { return !group_has_running_members(pid_); }, 10s, 10ms);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string Process::stdout_text() const {
  return read_file(stdout_path_);
}
std::string Process::stderr_text() const {
  return read_file(stderr_path_);
}

}  // namespace e2e
