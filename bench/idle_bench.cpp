// Idle processor time: what the whole process tree of a program (the program, the web engine's
// processes and their helpers) uses while it sits on a site page that nobody touches. Under one
// virtual display against the dev site, taking turns round by round:
//   - lit: the app, window shown, the user has VESPERIA+ (the title bar's plan button animates);
//   - unlit: the app, window shown, the same user without the plan;
//   - hidden: the app with the plan, its window closed to the tray;
//   - minimised: the app with the plan, its window minimised;
//   - covered: the app with the plan, its window shown but fully covered by another window;
//   - bare: a bare WebKitGTK window on the same page.
// Each one is left SETTLE seconds after its page was asked for, then measured over MEASURE
// seconds: the processor time (user and system) of every process of its tree, read from
// /proc/PID/stat at both ends. A process that starts in between counts from its start; one that
// ends in between counts only through its parent's time for waited-for children (for its whole
// life). It prints each round, the medians, the median of each round's ratio to the unlit app
// (the launches of one round run within minutes of each other, so slower drifts in the machine's
// load cancel out), per process kind the median share and the memory at the end, and whether the
// app meets its goals: lit at most twice unlit, nothing while hidden.
// Usage: idle_bench [ROUNDS] [SETTLE_SECONDS] [MEASURE_SECONDS] [EARLIER_APP] (3, 15, 30):
// EARLIER_APP, another build of the app (with its webext/ folder beside it), runs the app's five
// cases too, in the same rounds, to compare before and after a change.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/support/app.h"
#include "e2e/support/e2e.h"
#include "process_tree.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kPagePath = "/ayuda";  // a site page with the site's status, and no motion

struct Contender {
  std::string name;
  std::string binary;     // the app's; empty for a bare window
  const char* bare = "";  // a bare window's
  std::string reference;  // the contender its ratio is taken to: the same build's unlit app
  bool plus = true;
  // Done once the page was asked for and the title bar had its time to come: close to the tray,
  // cover the window.
  std::function<bool(e2e::Display&, pid_t)> then;
};

struct Sample {
  double percent = 0;  // of one core, the whole tree
  std::map<std::string, double> percent_by_kind;
  std::map<std::string, double> pss_by_kind;  // MiB at the end
};

double seconds_of(Clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

// Chromium's sandbox cannot start as root; the benchmark's programs then run without it.
e2e::Environment engine_environment() {
  if (geteuid() != 0) return {};
  return {{"QTWEBENGINE_DISABLE_SANDBOX", "1"}};
}

// The engine's processes by what they run; the app's page processes in the order they started
// (the site's first, the title bar's once the site's page has come).
std::map<pid_t, std::string> process_kinds(pid_t root,
                                           const std::map<pid_t, bench::CpuTimes>& times) {
  std::vector<std::pair<unsigned long long, pid_t>> pages;
  std::map<pid_t, std::string> kinds;
  for (const auto& [pid, t] : times) {
    const auto chromium_type =
        t.name.starts_with("QtWebEngineProc") ? bench::chromium_process_type(pid) : "";
    if (pid == root) {
      kinds[pid] = "UI process";
    } else if (t.name.starts_with("WebKitWebProces") || chromium_type == "renderer") {
      pages.emplace_back(t.started, pid);
    } else if (t.name.starts_with("WebKitNetworkPr") ||
               chromium_type == "utility network.mojom.NetworkService") {
      kinds[pid] = "network process";
    } else if (!chromium_type.empty()) {
      kinds[pid] = chromium_type + " process";
    } else {
      kinds[pid] = "other (" + t.name + ")";
    }
  }
  std::sort(pages.begin(), pages.end());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    kinds[pages[i].second] = "web process " + std::to_string(i + 1);
  }
  return kinds;
}

bool page_asked(const e2e::Session& session) {
  for (const auto& request : e2e::site_requests(session)) {
    if (request.path == kPagePath) return true;
  }
  return false;
}

std::optional<Sample> measure(const e2e::Session& session, e2e::Display& display,
                              const Contender& contender, std::chrono::seconds settle,
                              std::chrono::seconds span) {
  (void)e2e::http_post_json(session.site_url() + "/__dev/reset", "{}");
  (void)e2e::http_post_json(session.site_url() + "/__dev/viewer",
                            nlohmann::json{{"plus", contender.plus}}.dump());
  std::vector<std::string> argv;
  if (!contender.binary.empty()) {
    argv = {contender.binary, std::string("vesperia:/") + kPagePath};
  } else {
    argv = {contender.bare, session.site_url() + kPagePath};
  }
  auto process = e2e::Process::start(session, argv, engine_environment());
  if (!process) {
    std::fprintf(stderr, "%s: %s\n", contender.name.c_str(), process.error().c_str());
    return std::nullopt;
  }
  if (!e2e::wait_until([&] { return page_asked(session); }, 60s, 50ms)) {
    std::fprintf(stderr, "%s: the page was never asked for\n", contender.name.c_str());
    return std::nullopt;
  }
  const auto asked = Clock::now();
  if (contender.then) {
    std::this_thread::sleep_for(5s);  // the title bar comes after the site's page
    if (!contender.then(display, process->pid())) {
      std::fprintf(stderr, "%s: could not be set up\n", contender.name.c_str());
      return std::nullopt;
    }
  }
  std::this_thread::sleep_until(asked + settle);

  const auto first = bench::tree_cpu_times(process->pid());
  const auto started = Clock::now();
  std::this_thread::sleep_for(span);
  const auto last = bench::tree_cpu_times(process->pid());
  const double elapsed = seconds_of(Clock::now() - started);
  if (!process->running()) {
    std::fprintf(stderr, "%s: ended during the measure\n", contender.name.c_str());
    return std::nullopt;
  }

  Sample sample;
  const auto kinds = process_kinds(process->pid(), last);
  for (const auto& [pid, used] : bench::cpu_used(first, last)) {
    const double percent = 100.0 * used.seconds / elapsed;
    sample.percent += percent;
    sample.percent_by_kind[kinds.at(pid)] += percent;
    sample.pss_by_kind[kinds.at(pid)] += bench::pss_mib(pid);
  }
  return sample;  // the process's whole group stops here
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string one, five;
  file >> one >> five;
  return one + " " + five;
}

std::optional<e2e::WindowId> shown_window(e2e::Display& display, pid_t pid) {
  return e2e::wait_for_shown_window(display, pid, 20s);
}

std::vector<Contender> contenders(const std::string& earlier) {
  const auto close_to_tray = [](e2e::Display& display, pid_t pid) {
    const auto window = shown_window(display, pid);
    return window && display.request_close(*window) &&
           e2e::wait_until([&] { return !display.is_viewable(*window); }, 10s);
  };
  const auto minimise = [](e2e::Display& display, pid_t pid) {
    const auto window = shown_window(display, pid);
    return window && display.iconify(*window) &&
           e2e::wait_until([&] { return !display.is_viewable(*window); }, 10s);
  };
  const auto cover = [](e2e::Display& display, pid_t pid) {
    const auto window = shown_window(display, pid);
    const auto area = window ? display.geometry(*window) : std::nullopt;
    if (!area) return false;
    // Left open until the display goes: one more plain window on the screen per round.
    return display.open_window({area->x - 10, area->y - 10, area->width + 20, area->height + 20})
        .has_value();
  };
  std::vector<Contender> all;
  const auto app_cases = [&](const std::string& binary, const std::string& suffix) {
    const auto unlit = "unlit" + suffix;
    all.push_back({"lit" + suffix, binary, "", unlit, true, {}});
    all.push_back({unlit, binary, "", unlit, false, {}});
    all.push_back({"hidden" + suffix, binary, "", unlit, true, close_to_tray});
    all.push_back({"minimised" + suffix, binary, "", unlit, true, minimise});
    all.push_back({"covered" + suffix, binary, "", unlit, true, cover});
  };
  app_cases(VESPERIA_BINARY, "");
  all.push_back({"bare-gtk", "", BARE_WEBVIEW, "unlit", true, {}});
  all.push_back({"bare-qt", "", BARE_QTWEBENGINE, "unlit", true, {}});
  if (!earlier.empty()) app_cases(earlier, " before");
  return all;
}

// The median of each round's ratio of `own` to `reference`.
double round_ratio(const std::vector<Sample>& own, const std::vector<Sample>& reference) {
  std::vector<double> ratios;
  for (std::size_t k = 0; k < std::min(own.size(), reference.size()); ++k) {
    if (reference[k].percent > 0) ratios.push_back(own[k].percent / reference[k].percent);
  }
  return median(ratios);
}

// The plan button's animation may cost at most as much again as the page; a hidden window costs
// nothing (under a tenth of a percent of one core: the odd timer of the services).
void print_goals(std::map<std::string, std::vector<Sample>>& samples) {
  constexpr double kNothing = 0.1;
  std::vector<double> hidden;
  for (const auto& s : samples["hidden"]) hidden.push_back(s.percent);
  const double lit = round_ratio(samples["lit"], samples["unlit"]);
  const double hidden_percent = median(hidden);
  std::printf("\ngoals of the app (%s build)\n", APP_ENGINE);
  std::printf("  lit/unlit, median of round ratios   %6.2f  <= 2.00: %s\n", lit,
              lit > 0 && lit <= 2.0 ? "met" : "MISSED");
  std::printf("  hidden, median %% of one core        %6.2f  <= %.2f: %s\n", hidden_percent,
              kNothing, !hidden.empty() && hidden_percent <= kNothing ? "met" : "MISSED");
}

void print_results(const std::vector<Contender>& all,
                   std::map<std::string, std::vector<Sample>>& samples, std::size_t rounds) {
  std::printf("%-26s", "% of one core");
  for (const auto& c : all) std::printf(" %14s", c.name.c_str());
  std::printf("\n");
  for (std::size_t round = 0; round < rounds; ++round) {
    std::printf("%-26s", ("round " + std::to_string(round + 1)).c_str());
    for (const auto& c : all) {
      const auto& s = samples[c.name];
      if (round < s.size()) {
        std::printf(" %14.2f", s[round].percent);
      } else {
        std::printf(" %14s", "-");
      }
    }
    std::printf("\n");
  }
  std::map<std::string, double> medians;
  std::printf("%-26s", "median");
  for (const auto& c : all) {
    std::vector<double> values;
    for (const auto& s : samples[c.name]) values.push_back(s.percent);
    medians[c.name] = median(values);
    std::printf(" %14.2f", medians[c.name]);
  }
  std::printf("\n%-26s", "ratio of medians to unlit");
  for (const auto& c : all) {
    const double unlit = medians[c.reference];
    std::printf(" %14.2f", unlit > 0 ? medians[c.name] / unlit : 0.0);
  }
  std::printf("\n%-26s", "median of round ratios");
  for (const auto& c : all) {
    std::printf(" %14.2f", round_ratio(samples[c.name], samples[c.reference]));
  }
  std::printf("\n\nper process: median %% of one core, and PSS in MiB at the end\n");
  for (const auto& c : all) {
    std::map<std::string, std::vector<double>> percent, pss;
    for (const auto& s : samples[c.name]) {
      for (const auto& [kind, value] : s.percent_by_kind) percent[kind].push_back(value);
      for (const auto& [kind, value] : s.pss_by_kind) pss[kind].push_back(value);
    }
    std::printf("  %s\n", c.name.c_str());
    for (const auto& [kind, values] : percent) {
      std::printf("    %-30s %7.2f %%  %7.1f MiB\n", kind.c_str(), median(values),
                  median(pss[kind]));
    }
  }
  print_goals(samples);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const auto settle = std::chrono::seconds(argc > 2 ? std::max(1, std::atoi(argv[2])) : 15);
  const auto span = std::chrono::seconds(argc > 3 ? std::max(1, std::atoi(argv[3])) : 30);
  // The programs start in the session's home.
  const std::string earlier = argc > 4 ? std::filesystem::absolute(argv[4]).string() : "";
  auto session = e2e::Session::start({.devsite_port = VESPERIA_DEVSITE_PORT});
  if (!session) {
    std::fprintf(stderr, "session: %s\n", session.error().c_str());
    return 1;
  }
  auto display = e2e::Display::open(*session);
  if (!display) {
    std::fprintf(stderr, "display: %s\n", display.error().c_str());
    return 1;
  }
  // A tray, so that closing the window hides it there.
  const auto registrations = session->folder() / "tray-registrations";
  auto tray = e2e::Process::start(*session, {SNI_HELPER, "watch", registrations.string()});
  if (!tray ||
      !e2e::wait_until([&] { return e2e::read_file(registrations).starts_with("ready\n"); }, 20s)) {
    std::fprintf(stderr, "the tray watcher did not start\n");
    return 1;
  }

  const auto all = contenders(earlier);
  std::map<std::string, std::vector<Sample>> samples;
  std::size_t complete_rounds = 0;
  const auto load_before = load_average();
  for (int round = 0; round < rounds; ++round) {
    // Each round starts with the next one, so none always follows the same neighbour.
    for (std::size_t i = 0; i < all.size(); ++i) {
      const auto& contender = all[(i + static_cast<std::size_t>(round)) % all.size()];
      if (auto sample = measure(*session, *display, contender, settle, span)) {
        samples[contender.name].push_back(std::move(*sample));
      }
    }
    ++complete_rounds;
    std::fprintf(stderr, "round %d of %d done\n", round + 1, rounds);
  }
  std::printf("idle processor time of the whole process tree on %s, over %llds after %llds\n",
              kPagePath, static_cast<long long>(span.count()),
              static_cast<long long>(settle.count()));
  std::printf("load average (1, 5 min): %s before, %s after\n\n", load_before.c_str(),
              load_average().c_str());
  print_results(all, samples, complete_rounds);
  return 0;
}
