// Days of use in minutes: the real app, started minimised, on a site page that makes a
// notification of its own every 2 s while the dev site pushes realtime rows 5 times a second; a
// third and two thirds of the way through, one of its engine processes is killed (the site's, then
// the title bar's), and the app brings its view back. Prints the app process's resident memory and
// open file descriptors after a warm-up and at the end, and the growth between them.
// Usage: soak_bench [SECONDS] (default 1200; SOAK_SECONDS too).
#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "e2e/support/app.h"
#include "e2e/support/e2e.h"
#include "e2e/support/http.h"
#include "e2e/support/notification_server.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

std::string status_field(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(name + ":", 0) == 0) return line.substr(name.size() + 1);
  }
  return {};
}

double rss_mib(pid_t pid) {
  const auto field = status_field(pid, "VmRSS");
  return field.empty() ? 0 : std::strtod(field.c_str(), nullptr) / 1024.0;
}

int open_descriptors(pid_t pid) {
  int count = 0;
  if (DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (const dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
  }
  return count;
}

struct Sample {
  double rss = 0;
  int fds = 0;
};

Sample sample(pid_t app) {
  return {rss_mib(app), open_descriptors(app)};
}

int following(const std::string& site) {
  const auto state = json::parse(e2e::http_get(site + "/__dev/realtime").body, nullptr, false);
  return state.is_object() ? state.value("following", 0) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  long seconds = 1200;
  if (const char* given = std::getenv("SOAK_SECONDS")) seconds = std::atol(given);
  if (argc > 1) seconds = std::atol(argv[1]);
  seconds = std::max(60L, seconds);
  const auto duration = std::chrono::seconds(seconds);
  const auto warm_up = std::min<std::chrono::seconds>(60s, duration / 10);

  auto session = e2e::Session::start({.devsite_port = VESPERIA_DEVSITE_PORT});
  if (!session) return std::fprintf(stderr, "session: %s\n", session.error().c_str()), 1;
  auto display = e2e::Display::open(*session);
  if (!display) return std::fprintf(stderr, "display: %s\n", display.error().c_str()), 1;
  auto server = e2e::NotificationServer::start(session->dbus_address());
  if (!server) return std::fprintf(stderr, "server: %s\n", server.error().c_str()), 1;
  // The site's home leads to the soak page; a hidden app shows every notification.
  if (!e2e::site_redirect(*session, "/", "/pruebas/resistencia")) {
    return std::fprintf(stderr, "the dev site took no redirect\n"), 1;
  }
  auto app = e2e::Process::start(*session, {VESPERIA_BINARY, "--minimized"});
  if (!app) return std::fprintf(stderr, "app: %s\n", app.error().c_str()), 1;
  const auto site = session->site_url();
  if (!e2e::wait_until([&] { return following(site) >= 1; }, e2e::kStartTimeout)) {
    return std::fprintf(stderr, "the site page never joined\n"), 1;
  }

  // The site view's process starts first; the title bar's once the site's page has come.
  std::vector<pid_t> engines;
  e2e::wait_until([&] { return (engines = e2e::engine_processes(app->pid())).size() == 2; },
                  e2e::kStartTimeout);
  if (engines.size() != 2) return std::fprintf(stderr, "the engine processes never started\n"), 1;

  const auto start = Clock::now();
  std::optional<Sample> first;
  int rows = 0, kills = 0, recovered = 0;
  for (auto now = start; now - start < duration; now = Clock::now()) {
    if (!first && now - start >= warm_up) first = sample(app->pid());
    const bool kill_due = kills < 2 && now - start >= duration * (kills + 1) / 3;
    if (kill_due) {
      const pid_t victim = engines[kills];
      std::printf("killing the %s view's engine process %d\n", kills == 0 ? "site" : "title bar",
                  victim);
      ::kill(victim, SIGKILL);
      ++kills;
      // Back once a new process replaces it and the site's page follows the realtime channel.
      const bool back = e2e::wait_until(
          [&] {
            const auto now_running = e2e::engine_processes(app->pid());
            return now_running.size() == 2 &&
                   std::ranges::find(now_running, victim) == now_running.end();
          },
          60s);
      if (back && e2e::wait_until([&] { return following(site) >= 1; }, 60s)) ++recovered;
    }
    const json body{{"row",
                     {{"id", "soak-" + std::to_string(rows)},
                      {"kind", rows % 7 == 0 ? "call" : "dm"},
                      {"body", "Mensaje de prueba " + std::to_string(rows)}}}};
    e2e::http_post_json(site + "/__dev/realtime/push", body.dump());
    ++rows;
    std::this_thread::sleep_for(200ms);
  }
  std::this_thread::sleep_for(10s);  // what the last rows and notifications left settles
  if (!app->running()) return std::fprintf(stderr, "the app ended during the run\n"), 1;
  const auto last = sample(app->pid());
  if (!first) first = last;

  const auto received = (*server)->received();
  const auto from_page = std::ranges::count_if(
      received, [](const auto& n) { return n.summary.starts_with("Aviso "); });
  std::printf(
      "soak: %ld s, %d realtime rows, %d engine kills (%d recovered); on the bus: %zu "
      "notifications, %td of them the page's own\n",
      seconds, rows, kills, recovered, received.size(), from_page);
  std::printf("%-28s %10s %10s %10s\n", "app process", "start", "end", "growth");
  std::printf("%-28s %10.1f %10.1f %9.1f%%\n", "resident memory (MiB)", first->rss, last.rss,
              100.0 * (last.rss - first->rss) / std::max(1.0, first->rss));
  std::printf("%-28s %10d %10d %10d\n", "open file descriptors", first->fds, last.fds,
              last.fds - first->fds);
  return 0;
}
