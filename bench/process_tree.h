// A program's whole process tree, as /proc shows it: its descendants (the web engine's processes,
// their helpers) and whatever is left in its process group. Memory and processor time summed over
// the tree, for the benchmarks.
#pragma once

#include <sys/types.h>

#include <map>
#include <set>
#include <string>

namespace bench {

std::set<pid_t> process_tree(pid_t root);

// Proportional set size: shared pages are split between the processes that share them, so a
// tree's total is not inflated by the libraries every engine process maps.
double pss_mib(pid_t pid);
double tree_pss_mib(pid_t root);

// One process's processor time so far, user and system, its own threads' and that of the
// children it has waited for (which then are no longer in the tree).
struct CpuTimes {
  std::string name;                // the kernel's short name (comm)
  unsigned long long started = 0;  // clock ticks after boot: tells a reused pid apart
  double seconds = 0;
};

// Every process of the tree that still runs, by pid.
std::map<pid_t, CpuTimes> tree_cpu_times(pid_t root);

// The processor time each process of `later` used since `earlier`, taken at an earlier moment
// of the same tree: a process that started in between counts from 0. One that ended in between
// counts only through its parent's share of waited-for children, for its whole life.
std::map<pid_t, CpuTimes> cpu_used(const std::map<pid_t, CpuTimes>& earlier,
                                   const std::map<pid_t, CpuTimes>& later);

// What a Chromium engine process runs, from its command line: "renderer", "zygote",
// "gpu-process", "utility network.mojom.NetworkService"...; empty for one without --type.
std::string chromium_process_type(pid_t pid);

}  // namespace bench
