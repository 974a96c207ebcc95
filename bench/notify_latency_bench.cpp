// Latency from the dev site sending a new notification row to the notification arriving at the
// desktop's notification service on the bus, with the real app in between (started minimised, so
// every row is shown). Reports the median and the 99th percentile. Usage: notify_latency_bench
// [ROWS]
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/support/app.h"
#include "e2e/support/e2e.h"
#include "e2e/support/http.h"
#include "e2e/support/notification_server.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
  auto session = e2e::Session::start({.devsite_port = VESPERIA_DEVSITE_PORT});
  if (!session) return std::fprintf(stderr, "session: %s\n", session.error().c_str()), 1;
  auto display = e2e::Display::open(*session);
  if (!display) return std::fprintf(stderr, "display: %s\n", display.error().c_str()), 1;
  auto server = e2e::NotificationServer::start(session->dbus_address());
  if (!server) return std::fprintf(stderr, "server: %s\n", server.error().c_str()), 1;
  auto app = e2e::Process::start(*session, {VESPERIA_BINARY, "--minimized"});
  if (!app) return std::fprintf(stderr, "app: %s\n", app.error().c_str()), 1;

  const auto site = session->site_url();
  // Timing starts once the dev site reports a follower, so the app's start-up is not counted in
  // the first row. Parsing without exceptions turns an incomplete or non-JSON reply into a value
  // that is no object, which simply means another try.
  const bool following = e2e::wait_until(
      [&] {
        const auto state =
            json::parse(e2e::http_get(site + "/__dev/realtime").body, nullptr, false);
        return state.is_object() && state.value("following", 0) >= 1;
      },
      e2e::kStartTimeout);
  if (!following) return std::fprintf(stderr, "the site page never joined\n"), 1;

  std::vector<double> latencies;
  for (int i = 0; i < rows; ++i) {
    const json body{
        {"row", {{"id", "latency-" + std::to_string(i)}, {"kind", "dm"}, {"body", "hola"}}}};
    // Read before the POST, so the request to the dev site is part of the latency.
    const auto sent = std::chrono::steady_clock::now();
    e2e::http_post_json(site + "/__dev/realtime/push", body.dump());
    // Rows go one at a time: the next is not sent until this one has arrived. The server's list
    // keeps growing, so row i needs i + 1 entries and is found at index i.
    const auto received = (*server)->wait_for(static_cast<std::size_t>(i) + 1, 10s);
    if (received.size() <= static_cast<std::size_t>(i)) {
      return std::fprintf(stderr, "row %d never arrived\n", i), 1;
    }
    latencies.push_back(
        std::chrono::duration<double, std::milli>(received[i].received - sent).count());
  }
  std::printf("notification latency over %d rows: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", rows,
              percentile(latencies, 0.5), percentile(latencies, 0.99),
              *std::max_element(latencies.begin(), latencies.end()));
  return 0;
}
