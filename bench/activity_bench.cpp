// The cost of one game-activity scan: over this machine's processes, over 2000 more of the
// benchmark's own (native programs, Wine programs with Windows paths, Steam games), and the
// recognition rules alone over a table of the same size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "services/games.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kExtraProcesses = 2000;

// The benchmark's own processes: copies of the idle program, each started with its own first
// argument; all killed on destruction.
class ExtraProcesses {
 public:
  ExtraProcesses() {
    root_ = fs::temp_directory_path() / ("activity-bench-" + std::to_string(getpid()));
    const auto native = install("bin/helper");
    const auto loader = install("wine/wine64-preloader");
    const auto steam = install("library/steamapps/common/Some Game/game.x86_64");
    int ready[2];
    if (pipe(ready) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], STDOUT_FILENO);
    for (int i = 0; i < kExtraProcesses; ++i) {
      // Three in five native, one in five Wine, one in five a Steam game.
      const int kind = i % 5;
      const fs::path& program = kind == 3 ? loader : kind == 4 ? steam : native;
      std::string argument = kind == 3
                                 ? "Z:\\home\\ana\\Games\\Tool " + std::to_string(i) + "\\tool.exe"
                                 : program.string();
      char* argv[] = {argument.data(), nullptr};
      pid_t pid = 0;
      if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) == 0) {
        pids_.push_back(pid);
      }
    }
    posix_spawn_file_actions_destroy(&actions);
    close(ready[1]);
    // Each writes one six-byte line once it runs.
    std::size_t bytes = 0;
    char buffer[4096];
    while (bytes < 6 * pids_.size()) {
      const ssize_t got = read(ready[0], buffer, sizeof buffer);
      if (got <= 0) break;
      bytes += static_cast<std::size_t>(got);
    }
    close(ready[0]);
  }
  ~ExtraProcesses() {
    for (const auto pid : pids_) kill(pid, SIGKILL);
    for (const auto pid : pids_) waitpid(pid, nullptr, 0);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  ExtraProcesses(const ExtraProcesses&) = delete;
  ExtraProcesses& operator=(const ExtraProcesses&) = delete;

  std::size_t count() const { return pids_.size(); }

 private:
  fs::path install(const std::string& relative) {
    const auto path = root_ / relative;
    fs::create_directories(path.parent_path());
    fs::copy_file(IDLE_CHILD_PATH, path, fs::copy_options::overwrite_existing);
    return path;
  }

  fs::path root_;
  std::vector<pid_t> pids_;
};

void scan(benchmark::State& state) {
  std::size_t processes = 0, games = 0;
  for (auto _ : state) {
    const auto list = shell::list_processes();
    const auto found = vesperia::games::find_games(*list, shell::current_process_id());
    processes = list->size();
    games = found.size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["processes"] = static_cast<double>(processes);
  state.counters["games"] = static_cast<double>(games);
}

void BM_ScanThisMachine(benchmark::State& state) {
  scan(state);
}
BENCHMARK(BM_ScanThisMachine)->Unit(benchmark::kMillisecond);

void BM_ScanWith2000ExtraProcesses(benchmark::State& state) {
  static ExtraProcesses extra;  // started once, stopped at exit
  state.counters["extra"] = static_cast<double>(extra.count());
  scan(state);
}
BENCHMARK(BM_ScanWith2000ExtraProcesses)->Unit(benchmark::kMillisecond);

// The rules alone, over a table shaped like the one above with the machine's own entries added.
void BM_RulesOnly(benchmark::State& state) {
  auto table = *shell::list_processes();
  for (std::uint32_t i = 0; i < kExtraProcesses; ++i) {
    const std::uint32_t id = 100000 + i;
    switch (i % 5) {
      case 3:
        table.push_back({id, "tool.exe", "Z:\\home\\ana\\Games\\Tool\\tool.exe"});
        break;
      case 4:
        table.push_back({id, "game.x86_64", "/tmp/library/steamapps/common/Some Game/game.x86_64"});
        break;
      default:
        table.push_back({id, "helper", "/tmp/bin/helper"});
    }
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(vesperia::games::find_games(table, 1));
  }
  state.counters["processes"] = static_cast<double>(table.size());
}
BENCHMARK(BM_RulesOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
