// Start-up benchmark: launches the app repeatedly under a virtual display against the dev site
// and reports the median "window shown" and "ready" times from its log, and the peak resident
// memory (proportional set size) of its whole process tree (the app and the engine's processes), beside a bare WebKitGTK
// window loading the same page. Usage: startup_bench [RUNS]
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/support/app.h"
#include "e2e/support/e2e.h"

namespace {

using namespace std::chrono_literals;

struct Sample {
  double shown_ms = 0;
  double ready_ms = 0;
  double peak_rss_mib = 0;
};

// Processes whose process group is `group`, read from /proc.
std::set<int> process_tree(pid_t group) {
  std::set<int> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (!std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 2));
    std::string state;
    int parent = 0, pgrp = 0;
    fields >> state >> parent >> pgrp;
    if (pgrp == group && state != "Z") pids.insert(std::stoi(name));
  }
  return pids;
}

// Proportional set size: shared pages are split between the processes that share them, so the
// tree's total is not inflated by the libraries every engine process maps.
double pss_mib(int pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(rollup, line);) {
    if (line.rfind("Pss:", 0) == 0) return std::stod(line.substr(4)) / 1024.0;
  }
  return 0;
}

// Samples the tree's total resident memory for a while and keeps the peak.
double peak_tree_rss(pid_t group, std::chrono::milliseconds window) {
  double peak = 0;
  const auto until = std::chrono::steady_clock::now() + window;
  while (std::chrono::steady_clock::now() < until) {
    double total = 0;
    for (int pid : process_tree(group)) total += pss_mib(pid);
    peak = std::max(peak, total);
    std::this_thread::sleep_for(100ms);
  }
  return peak;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

std::optional<Sample> run_app(const e2e::Session& session, const e2e::AppPaths& paths) {
  std::filesystem::remove(paths.log_file);
  auto app = e2e::Process::start(session, {VESPERIA_BINARY});
  if (!app) return std::nullopt;
  const auto ready = e2e::wait_for_file_line(paths.log_file, std::regex(R"(ready (\d+) ms)"), 60s);
  const auto shown = e2e::wait_for_file_line(paths.log_file, std::regex(R"(window shown (\d+) ms)"), 1s);
  if (!ready || !shown) return std::nullopt;
  Sample sample;
  std::smatch m;
  std::regex_search(*shown, m, std::regex(R"(shown (\d+) ms)"));
  sample.shown_ms = std::stod(m[1]);
  std::regex_search(*ready, m, std::regex(R"(ready (\d+) ms)"));
  sample.ready_ms = std::stod(m[1]);
  sample.peak_rss_mib = peak_tree_rss(app->pid(), 4s);
  return sample;
}

std::optional<Sample> run_bare(const e2e::Session& session) {
  auto bare = e2e::Process::start(session, {BARE_WEBVIEW, session.site_url() + "/"});
  if (!bare) return std::nullopt;
  if (!e2e::wait_until([&] { return bare->stdout_text().find("ready ") != std::string::npos; }, 60s)) {
    return std::nullopt;
  }
  Sample sample;
  std::smatch m;
  const auto out = bare->stdout_text();
  std::regex_search(out, m, std::regex(R"(shown (\d+))"));
  sample.shown_ms = std::stod(m[1]);
  std::regex_search(out, m, std::regex(R"(ready (\d+))"));
  sample.ready_ms = std::stod(m[1]);
  sample.peak_rss_mib = peak_tree_rss(bare->pid(), 4s);
  return sample;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  auto session = e2e::Session::start({.devsite_port = VESPERIA_DEVSITE_PORT});
  if (!session) {
    std::fprintf(stderr, "session: %s\n", session.error().c_str());
    return 1;
  }
  const auto paths = e2e::app_paths(*session, VESPERIA_IDENTIFIER);
  std::vector<double> app_shown, app_ready, app_rss, bare_shown, bare_ready, bare_rss;
  for (int i = 0; i < runs; ++i) {
    if (auto s = run_app(*session, paths)) {
      app_shown.push_back(s->shown_ms);
      app_ready.push_back(s->ready_ms);
      app_rss.push_back(s->peak_rss_mib);
    }
    if (auto s = run_bare(*session)) {
      bare_shown.push_back(s->shown_ms);
      bare_ready.push_back(s->ready_ms);
      bare_rss.push_back(s->peak_rss_mib);
    }
  }
  std::printf("runs: %zu app, %zu bare WebKitGTK window\n", app_ready.size(), bare_ready.size());
  std::printf("%-28s %10s %10s %8s\n", "median", "app", "bare", "ratio");
  const auto row = [](const char* name, const std::vector<double>& a, const std::vector<double>& b) {
    const double ma = median(a), mb = median(b);
    std::printf("%-28s %10.1f %10.1f %8.2f\n", name, ma, mb, mb > 0 ? ma / mb : 0.0);
  };
  row("window shown (ms)", app_shown, bare_shown);
  row("ready (ms)", app_ready, bare_ready);
  row("peak PSS, process tree (MiB)", app_rss, bare_rss);
  std::printf("(app 'ready' is the end of start-up; bare 'ready' is its page's load)\n");
  return 0;
}
