/*
 * Turns /proc into per-process figures for a root process and those that belong to it. The tree
 * functions first scan /proc into a map by pid, then grow the tree from the root over that map, so
 * membership rests on one scan. Memory is read per pid afterwards, while processor time comes from
 * the same scan, and two such readings can be subtracted. Processes that end midway drop out or
 * count as zero.
 */
#include "process_tree.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <vector>

namespace bench {
namespace {

// The fields of /proc/PID/stat this file uses.
struct Stat {
  std::string name;
  char state = '?';
  pid_t parent = 0;
  pid_t group = 0;
  unsigned long long ticks = 0;  // utime + stime + cutime + cstime
  unsigned long long started = 0;
};

std::optional<Stat> read_stat(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(file, line)) return std::nullopt;
  // The name may itself hold spaces and parentheses, so it runs from the first '(' to the last
  // ')': "7 (a) b) S 1" gives "a) b".
  const auto open = line.find('(');
  const auto close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  Stat stat;
  stat.name = line.substr(open + 1, close - open - 1);
  // From the state on: field 3 of proc(5).
  std::istringstream fields(line.substr(close + 2));
  std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
  // f starts at field 3, so field n sits at f[n - 3]; the start time, field 22, is f[19] and needs
  // 20 entries.
  if (f.size() < 20) return std::nullopt;
  stat.state = f[0].empty() ? '?' : f[0][0];
  stat.parent = std::stoi(f[1]);
  stat.group = std::stoi(f[2]);
  for (int index : {11, 12, 13, 14}) stat.ticks += std::stoull(f[index]);  // fields 14 to 17
  stat.started = std::stoull(f[19]);                                       // field 22
  return stat;
}

std::map<pid_t, Stat> all_processes() {
  std::map<pid_t, Stat> processes;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const pid_t pid = std::stoi(name);
    // A process that ended since the listing gives no stat and is skipped; zombies are left out
    // too.
    if (auto stat = read_stat(pid); stat && stat->state != 'Z') processes[pid] = std::move(*stat);
  }
  return processes;
}

// Repeats until a pass adds nothing, because a child can have a lower pid than its parent. With
// root 100, 300 its child and 200 a child of 300, the first pass adds 300 and the second 200. The
// group test finds processes whose parent has ended, provided the root leads its group.
std::set<pid_t> tree_of(pid_t root, const std::map<pid_t, Stat>& processes) {
  std::set<pid_t> tree{root};
  for (bool grown = true; grown;) {
    grown = false;
    for (const auto& [pid, stat] : processes) {
      if ((tree.contains(stat.parent) || stat.group == root) && tree.insert(pid).second) {
        grown = true;
      }
    }
  }
  return tree;
}

}  // namespace

std::set<pid_t> process_tree(pid_t root) {
  return tree_of(root, all_processes());
}

double pss_mib(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(rollup, line);) {
    // The colon keeps out lines such as Pss_Anon. The figure is in kB: 2048 gives 2.0. An
    // unreadable file gives 0.
    if (line.rfind("Pss:", 0) == 0) return std::stod(line.substr(4)) / 1024.0;
  }
  return 0;
}

double tree_pss_mib(pid_t root) {
  double total = 0;
  for (pid_t pid : process_tree(root)) total += pss_mib(pid);
  return total;
}

std::map<pid_t, CpuTimes> tree_cpu_times(pid_t root) {
  static const double kTicksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
  const auto processes = all_processes();
  std::map<pid_t, CpuTimes> times;
  for (pid_t pid : tree_of(root, processes)) {
    const auto found = processes.find(pid);
    // tree_of puts the root in the set even when the scan did not find it.
    if (found == processes.end()) continue;
    const auto& stat = found->second;
    times[pid] = {stat.name, stat.started, static_cast<double>(stat.ticks) / kTicksPerSecond};
  }
  return times;
}

std::map<pid_t, CpuTimes> cpu_used(const std::map<pid_t, CpuTimes>& earlier,
                                   const std::map<pid_t, CpuTimes>& later) {
  std::map<pid_t, CpuTimes> used;
  for (const auto& [pid, now] : later) {
    auto delta = now;
    const auto before = earlier.find(pid);
    // Same pid and same start time mean the same process: 5.0 s now and 3.5 s before give 1.5. A
    // reused pid keeps its full 5.0.
    if (before != earlier.end() && before->second.started == now.started) {
      delta.seconds = std::max(0.0, now.seconds - before->second.seconds);
    }
    used[pid] = delta;
  }
  return used;
}

std::string chromium_process_type(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
  std::string line{std::istreambuf_iterator<char>(file), {}};
  // A process the zygote made has its title rewritten: one string, its arguments apart by spaces.
  std::replace(line.begin(), line.end(), '\0', ' ');
  std::istringstream arguments(line);
  std::string type, sub_type;
  for (std::string argument; arguments >> argument;) {
    if (argument.starts_with("--type=")) type = argument.substr(7);
    if (argument.starts_with("--utility-sub-type=")) sub_type = argument.substr(19);
  }
  return sub_type.empty() ? type : type + " " + sub_type;
}

}  // namespace bench
