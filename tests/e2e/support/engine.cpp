/*
 * Builds the extra environment that programs in a session need for either web engine, and finds
 * the page processes that belong to one running app. The environment functions only return small
 * maps or lists for the caller to apply. The search takes one snapshot of /proc, turns it into a
 * pid-to-parent map, keeps live processes whose name or command line marks them as page processes,
 * and walks the map upwards to see whether the app is an ancestor. Nothing is kept between calls.
 */
#include "engine.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "files.h"

namespace e2e {
namespace {

// One line of /proc/PID/stat, as far as the harness needs it.
struct ProcessStat {
  pid_t pid = 0;
  std::string name;  // the kernel keeps 15 characters of it
  char state = 0;
  pid_t parent = 0;
  unsigned long long started = 0;  // clock ticks after boot
};

// A process can end while the directory is being read; its stat then reads as empty, no
// parentheses are found and it is left out.
std::vector<ProcessStat> all_processes() {
  std::vector<ProcessStat> processes;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const auto file_name = entry.path().filename().string();
    if (file_name.empty() || !std::ranges::all_of(file_name, ::isdigit)) continue;
    const std::string stat = read_file(entry.path() / "stat");
    const auto name_start = stat.find('(');
    // The name may itself hold spaces and parentheses, so it ends at the last ')': for "7 (a) b) S
    // 1" the name is "a) b".
    const auto name_end = stat.rfind(')');
    if (name_start == std::string::npos || name_end == std::string::npos) continue;
    ProcessStat process{.pid = static_cast<pid_t>(std::stol(file_name)),
                        .name = stat.substr(name_start + 1, name_end - name_start - 1)};
    long parent = 0;
    // Reads the state, the parent and field 22, the start time; the starred fields are skipped and
    // do not count towards the 3.
    if (std::sscanf(stat.c_str() + name_end + 1,
                    " %c %ld %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d "
                    "%llu",
                    &process.state, &parent, &process.started) != 3)
      continue;
    process.parent = static_cast<pid_t>(parent);
    processes.push_back(std::move(process));
  }
  return processes;
}

bool is_descendant(pid_t pid, pid_t ancestor, const std::map<pid_t, pid_t>& parents) {
  // The step limit ends the walk even if the parents, read at different moments, form a loop.
  for (int depth = 0; depth < 64 && pid > 1; ++depth) {
    const auto found = parents.find(pid);
    if (found == parents.end()) return false;
    pid = found->second;
    if (pid == ancestor) return true;
  }
  return false;
}

// Chromium starts its renderers from a zygote of the app's, with the process type as a switch.
// A zygote's child rewrites its command line into one string, the switches apart by spaces.
bool is_renderer(pid_t pid) {
  const std::string command_line = read_file("/proc/" + std::to_string(pid) + "/cmdline");
  const std::string_view kSwitch = "--type=renderer";
  for (auto at = command_line.find(kSwitch); at != std::string::npos;
       at = command_line.find(kSwitch, at + 1)) {
    const auto end = at + kSwitch.size();
    // A match counts only as a whole argument, bounded by NUL, a space or the ends of the text:
    // "--type=renderer-x" is passed over.
    const bool starts = at == 0 || command_line[at - 1] == '\0' || command_line[at - 1] == ' ';
    const bool ends =
        end == command_line.size() || command_line[end] == '\0' || command_line[end] == ' ';
    if (starts && ends) return true;
  }
  return false;
}

bool is_page_process(const ProcessStat& process, Engine which) {
  // Both names are cut to 15 characters: WebKitWebProcess has 16, so its last letter is missing
  // here.
  if (which == Engine::webkit_gtk) return process.name == "WebKitWebProces";
  return process.name == "QtWebEngineProc" && is_renderer(process.pid);
}

}  // namespace

Environment engine_session_environment(Engine which, const EngineSessionFacts& facts) {
  Environment env;
  if (which == Engine::webkit_gtk) return env;  // GTK's own variables are the session's
  env["QT_QPA_PLATFORM"] = facts.wayland ? "wayland" : "xcb";
  // Qt's bridge otherwise waits for a screen reader to switch it on.
  if (facts.accessibility) env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
  if (facts.as_root) env["QTWEBENGINE_DISABLE_SANDBOX"] = "1";
  return env;
}

std::vector<std::string_view> engine_session_variables_unset(Engine which) {
  if (which == Engine::webkit_gtk) return {};
  return {"AT_SPI_BUS_ADDRESS"};
}

Environment scale_environment(int scale, Engine which) {
  if (which == Engine::webkit_gtk) return {{"GDK_SCALE", std::to_string(scale)}};
  return {{"QT_SCALE_FACTOR", std::to_string(scale)}};
}

std::vector<pid_t> engine_processes(pid_t app, Engine which) {
  const auto processes = all_processes();
  std::map<pid_t, pid_t> parents;
  for (const auto& process : processes) parents[process.pid] = process.parent;
  std::vector<std::pair<unsigned long long, pid_t>> found;
  for (const auto& process : processes) {
    if (process.state == 'Z' || process.state == 'X') continue;
    if (is_page_process(process, which) && is_descendant(process.pid, app, parents))
      found.emplace_back(process.started, process.pid);
  }
  // Pairs sort by start time, then by pid for equal ticks.
  std::ranges::sort(found);
  std::vector<pid_t> pids;
  for (const auto& [started, pid] : found) pids.push_back(pid);
  return pids;
}

}  // namespace e2e
