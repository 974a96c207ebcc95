// Start-up benchmark: launches the app, a bare window of each engine (WebKitGTK, Qt WebEngine), the
// same bare windows going through the app's start screen first (as the app does) and, when given,
// Chromium in app mode, taking turns, under one virtual display against the dev site, all opening
// the same small site page.
// For each launch it takes, from the moment the process is started:
//   - window shown: the window manager lists the program's first window;
//   - first script: the site page's first script runs (the page reports its own clock);
//   - the memory of the whole process tree (proportional set size) after 10 s idle.
// It prints medians, spreads and the app's ratios to the others, all from the same run, whether the
// app meets its goals against the bare window of its own engine and Chromium, then the app's
// start-up timeline (its debug log and the dev site's record of requests).
// Usage: startup_bench [RUNS] [CHROMIUM] [EARLIER_APP_BUILD]: RUNS launches of each (default 9);
// Chromium's binary, to compare with; another build of the app (with its webext/ folder beside it),
// to compare before and after a change.
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/support/app.h"
#include "e2e/support/e2e.h"
#include "process_tree.h"
#include "window_watch.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kPagePath = "/pruebas/arranque";
// BENCH_IDLE_SECONDS shortens the idle wait for quick timing runs (the memory figure then means
// less).
std::chrono::seconds idle_time() {
  const char* set = std::getenv("BENCH_IDLE_SECONDS");
  return set ? std::chrono::seconds(std::max(0, std::atoi(set))) : 10s;
}
const auto kIdle = idle_time();

struct Contender {
  std::string name;
  std::function<std::vector<std::string>(const e2e::Session&)> argv;
  e2e::Environment env;
  bool is_app = false;  // writes the app's log, compared with the others
};

// One launch: milliseconds after the process was started, and MiB.
struct Sample {
  double shown_ms = 0;
  double script_ms = 0;
  double pss_mib = 0;
  std::map<std::string, double> timeline;  // named moments, ms after launch
};

long long epoch_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

nlohmann::json site_log(const e2e::Session& session, const char* what) {
  return nlohmann::json::parse(e2e::http_get(session.site_url() + "/__dev/" + what).body, nullptr,
                               false);
}

std::optional<double> first_script_at(const e2e::Session& session) {
  const auto events = site_log(session, "events");
  if (!events.is_array()) return std::nullopt;
  for (const auto& event : events) {
    if (event.value("type", "") == "first-script" && event.contains("at")) {
      return event["at"].get<double>();
    }
  }
  return std::nullopt;
}

// When the dev site first saw each of these paths, ms since the epoch.
std::map<std::string, double> request_times(const e2e::Session& session) {
  std::map<std::string, double> times;
  const auto requests = site_log(session, "requests");
  if (!requests.is_array()) return times;
  for (const auto& request : requests) {
    times.try_emplace(request.value("path", ""), request.value("time", 0.0));
  }
  return times;
}

// The app's own timeline: its "<what> at N ms" (debug) and "<what> N ms after launch" lines, moved
// to count from `started_epoch` like the rest (the app counts from its first instruction, which
// runs after the program has been loaded).
std::map<std::string, double> log_timeline(const std::filesystem::path& log_file,
                                           double started_epoch) {
  std::map<std::string, double> moments;
  std::ifstream log(log_file);
  const std::regex launched(R"(launched at (\d+) ms after the epoch$)");
  const std::regex line(
      R"(\]\[(?:DEBUG|INFO)\]\[[^\]]+\] (.*?) (?:at )?(\d+) ms(?: after launch)?$)");
  std::smatch m;
  std::map<std::string, int> seen;
  double offset = 0;
  for (std::string text; std::getline(log, text);) {
    if (std::regex_search(text, m, launched)) {
      offset = std::stod(m[1]) - started_epoch;
      moments["app's first instruction"] = offset;
      continue;
    }
    if (!std::regex_search(text, m, line)) continue;
    const std::string what = m[1];
    const int count = ++seen[what];
    moments[count == 1 ? what : what + " #" + std::to_string(count)] = std::stod(m[2]);
  }
  for (auto& [what, ms] : moments) {
    if (what != "app's first instruction") ms += offset;
  }
  return moments;
}

std::optional<Sample> launch(const e2e::Session& session, bench::WindowWatch& windows,
                             const Contender& contender, const std::filesystem::path& app_log) {
  (void)e2e::http_post_json(session.site_url() + "/__dev/reset", "{}");
  std::filesystem::remove(app_log);
  const auto started_epoch = static_cast<double>(epoch_ms());
  const auto started = Clock::now();
  auto process = e2e::Process::start(session, contender.argv(session), contender.env);
  if (!process) {
    std::fprintf(stderr, "%s: %s\n", contender.name.c_str(), process.error().c_str());
    return std::nullopt;
  }
  Sample sample;
  const auto shown = windows.shown_at(process->pid(), 60s);
  std::optional<double> script;
  e2e::wait_until([&] { return (script = first_script_at(session)).has_value(); }, 60s, 20ms);
  if (!shown || !script) {
    std::fprintf(stderr, "%s: %s\n", contender.name.c_str(),
                 shown ? "its page's script never ran" : "no window shown");
    return std::nullopt;
  }
  sample.shown_ms = std::chrono::duration<double, std::milli>(*shown - started).count();
  sample.script_ms = *script - started_epoch;
  for (const auto& [path, time] : request_times(session)) {
    if (path == "/favicon.ico" || path == kPagePath)
      sample.timeline["site: " + path] = time - started_epoch;
  }
  std::this_thread::sleep_for(kIdle);
  sample.pss_mib = bench::tree_pss_mib(process->pid());
  if (contender.is_app) {
    for (const auto& [what, ms] : log_timeline(app_log, started_epoch)) {
      sample.timeline["app: " + what] = ms;
    }
  }
  return sample;  // the process's whole group stops here
}

struct Stats {
  double median = 0, low = 0, high = 0;
};

Stats stats(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  const auto n = values.size();
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {median, values.front(), values.back()};
}

std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string one, five;
  file >> one >> five;
  return one + " " + five;
}

// Chromium's sandbox cannot start as root; the benchmark's programs then run without it, as
// Chromium's app mode does here with --no-sandbox.
e2e::Environment engine_environment() {
  if (geteuid() != 0) return {};
  return {{"QTWEBENGINE_DISABLE_SANDBOX", "1"}};
}

// An app build launched with a vesperia:// link to the page, through its start screen; its shell
// writes the debug timeline.
Contender app_contender(std::string name, std::string binary) {
  auto env = engine_environment();
  env["SHELL_LOG_LEVEL"] = "debug";
  return {std::move(name),
          [binary](const e2e::Session&) {
            return std::vector<std::string>{binary, std::string("vesperia:/") + kPagePath};
          },
          std::move(env), true};
}

// A bare window of one engine opening the page, directly or through the app's start screen.
Contender bare_contender(const std::string& engine, const char* binary, bool start_screen) {
  return {"bare-" + engine + (start_screen ? "+start" : ""),
          [binary, start_screen](const e2e::Session& s) {
            if (!start_screen) return std::vector<std::string>{binary, s.site_url() + kPagePath};
            return std::vector<std::string>{binary, "--start-screen", FRONTEND_DIR "/index.html",
                                            s.site_url() + kPagePath};
          },
          engine_environment()};
}

Contender chromium_contender(const std::string& chromium, const std::string& profile) {
  return {"chromium",
          [=](const e2e::Session& s) {
            return std::vector<std::string>{chromium,
                                            "--no-sandbox",
                                            "--user-data-dir=" + profile,
                                            "--no-first-run",
                                            "--no-default-browser-check",
                                            "--disable-background-networking",
                                            "--disable-component-update",
                                            "--disable-sync",
                                            "--disable-default-apps",
                                            "--password-store=basic",
                                            "--window-size=1280,800",
                                            "--app=" + s.site_url() + kPagePath};
          },
          {}};
}

struct Row {
  const char* label;
  double Sample::*field;
};
constexpr Row kRows[] = {{"window shown (ms)", &Sample::shown_ms},
                         {"first script (ms)", &Sample::script_ms},
                         {"PSS idle (MiB)", &Sample::pss_mib}};

// The ratio within each round, then the median of those: launches of one round ran within seconds
// of each other, so the machine's slower drifts (other jobs, the load average) cancel out.
std::optional<double> round_ratio(std::map<std::string, std::vector<Sample>>& samples,
                                  const std::string& a, const std::string& b,
                                  double Sample::*field) {
  if (samples[a].size() != samples[b].size()) return std::nullopt;
  std::vector<double> ratios;
  for (std::size_t k = 0; k < samples[a].size(); ++k) {
    const double reference = samples[b][k].*field;
    if (reference > 0) ratios.push_back(samples[a][k].*field / reference);
  }
  if (ratios.empty()) return std::nullopt;
  return stats(ratios).median;
}

// The app against the bare window of its own engine (at most 15 % more time to the first script
// and memory) and against Chromium's app mode (less of both).
void print_goals(std::map<std::string, std::vector<Sample>>& samples, bool with_chromium) {
  const std::string bare = std::string("bare-") + APP_ENGINE;
  struct Goal {
    const char* label;
    double Sample::*field;
    std::string reference;
    double limit;
    bool strictly_below;
  };
  std::vector<Goal> goals{{"first script", &Sample::script_ms, bare, 1.15, false},
                          {"PSS idle", &Sample::pss_mib, bare, 1.15, false}};
  if (with_chromium) {
    goals.push_back({"first script", &Sample::script_ms, "chromium", 1.0, true});
    goals.push_back({"PSS idle", &Sample::pss_mib, "chromium", 1.0, true});
  }
  std::printf("\ngoals of the app (%s build), median of round ratios\n", APP_ENGINE);
  for (const auto& goal : goals) {
    const auto ratio = round_ratio(samples, "app", goal.reference, goal.field);
    const bool met = ratio && (goal.strictly_below ? *ratio < goal.limit : *ratio <= goal.limit);
    std::printf("  %-13s app/%-16s %5.2f  %s %.2f: %s\n", goal.label, goal.reference.c_str(),
                ratio.value_or(0.0), goal.strictly_below ? "< " : "<=", goal.limit,
                !ratio ? "not measured"
                : met  ? "met"
                       : "MISSED");
  }
}

void print_round_ratios(const std::vector<Contender>& contenders,
                        std::map<std::string, std::vector<Sample>>& samples) {
  std::vector<std::pair<std::string, std::string>> pairs;  // app build / another contender
  for (const auto& a : contenders) {
    for (const auto& b : contenders) {
      const bool same_rounds = samples[a.name].size() == samples[b.name].size();
      if (a.is_app && a.name != b.name && (!b.is_app || a.name < b.name) && same_rounds) {
        pairs.emplace_back(a.name, b.name);
      }
    }
  }
  std::printf("\n%-22s", "median of round ratios");
  for (const auto& [a, b] : pairs) std::printf(" %20s", (a + "/" + b).c_str());
  std::printf("\n");
  for (const auto& row : kRows) {
    std::printf("%-22s", row.label);
    for (const auto& [a, b] : pairs) {
      std::printf(" %20.2f", round_ratio(samples, a, b, row.field).value_or(0.0));
    }
    std::printf("\n");
  }
}

void print_results(const std::vector<Contender>& contenders,
                   std::map<std::string, std::vector<Sample>>& samples) {
  std::printf("%-22s", "median (min–max)");
  for (const auto& c : contenders) {
    std::printf(" %24s", (c.name + " (" + std::to_string(samples[c.name].size()) + ")").c_str());
  }
  std::printf("\n");
  std::vector<std::pair<std::string, std::string>> ratios;  // app build / reference
  for (const auto& a : contenders) {
    for (const auto& b : contenders) {
      if (a.is_app && !b.is_app) ratios.emplace_back(a.name, b.name);
    }
  }
  std::map<std::string, std::map<std::string, double>> medians;  // row → contender → median
  for (const auto& row : kRows) {
    std::printf("%-22s", row.label);
    for (const auto& c : contenders) {
      std::vector<double> values;
      for (const auto& s : samples[c.name]) values.push_back(s.*row.field);
      const auto st = stats(values);
      medians[row.label][c.name] = st.median;
      char cell[64];
      std::snprintf(cell, sizeof cell, "%.0f (%.0f–%.0f)", st.median, st.low, st.high);
      std::printf(" %24s", cell);
    }
    std::printf("\n");
  }

  std::printf("\n%-22s", "ratio of medians");
  for (const auto& [a, b] : ratios) std::printf(" %20s", (a + "/" + b).c_str());
  std::printf("\n");
  for (const auto& row : kRows) {
    std::printf("%-22s", row.label);
    for (const auto& [a, b] : ratios) {
      const double reference = medians[row.label][b];
      std::printf(" %20.2f", reference > 0 ? medians[row.label][a] / reference : 0.0);
    }
    std::printf("\n");
  }

  print_round_ratios(contenders, samples);
  print_goals(samples, samples.contains("chromium"));

  for (const auto& c : contenders) {
    std::map<std::string, std::vector<double>> moments;
    for (const auto& s : samples[c.name]) {
      for (const auto& [what, ms] : s.timeline) moments[what].push_back(ms);
    }
    std::vector<std::pair<Stats, std::string>> ordered;
    for (const auto& [what, values] : moments) ordered.emplace_back(stats(values), what);
    std::sort(ordered.begin(), ordered.end(),
              [](const auto& a, const auto& b) { return a.first.median < b.first.median; });
    std::printf("\n%s timeline, ms after launch: median (min–max)\n", c.name.c_str());
    for (const auto& [st, what] : ordered) {
      std::printf("  %6.0f (%5.0f–%5.0f)  %s\n", st.median, st.low, st.high, what.c_str());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const std::string chromium = argc > 2 ? argv[2] : "";
  const std::string earlier = argc > 3 ? argv[3] : "";
  auto session = e2e::Session::start({.devsite_port = VESPERIA_DEVSITE_PORT});
  if (!session) {
    std::fprintf(stderr, "session: %s\n", session.error().c_str());
    return 1;
  }
  auto windows = bench::WindowWatch::start(session->display(), session->xauthority().string());
  if (!windows) {
    std::fprintf(stderr, "cannot watch the display\n");
    return 1;
  }
  const auto paths = e2e::app_paths(*session, VESPERIA_IDENTIFIER);

  std::vector<Contender> contenders{app_contender("app", VESPERIA_BINARY)};
  if (!earlier.empty()) contenders.push_back(app_contender("app-before", earlier));
  // Each engine's floor, and with the start screen the app shows first: the app's own overhead
  // apart from that.
  for (const bool start_screen : {false, true}) {
    contenders.push_back(bare_contender("gtk", BARE_WEBVIEW, start_screen));
    contenders.push_back(bare_contender("qt", BARE_QTWEBENGINE, start_screen));
  }
  if (!chromium.empty()) {
    contenders.push_back(
        chromium_contender(chromium, (session->folder() / "chromium-profile").string()));
  }

  const auto load_before = load_average();
  std::map<std::string, std::vector<Sample>> samples;
  // One round to warm caches and profiles, not counted; then the programs take turns, each
  // round starting with the next one, so none always follows the same neighbour.
  for (int round = -1; round < runs; ++round) {
    for (std::size_t i = 0; i < contenders.size(); ++i) {
      const auto& contender =
          contenders[(i + static_cast<std::size_t>(std::max(round, 0))) % contenders.size()];
      auto sample = launch(*session, *windows, contender, paths.log_file);
      if (sample && round >= 0) samples[contender.name].push_back(std::move(*sample));
    }
    std::fprintf(stderr, "round %d of %d done\n", round + 1, runs);
  }

  std::printf("launch → window shown, → site page's first script; tree PSS after %llds idle\n",
              static_cast<long long>(kIdle.count()));
  std::printf("load average (1, 5 min): %s before, %s after\n\n", load_before.c_str(),
              load_average().c_str());
  print_results(contenders, samples);
  return 0;
}
