/*
 * Logs moments as milliseconds since a launch instant shared by all callers, measured on the
 * steady clock so that changes to the system time do not distort them.
 */
#include "shell/core/timeline.h"

#include <atomic>

#include "shell/api/log.h"

namespace shell {
namespace {

// Until set_launch_instant is called, time counts from this variable's initialisation.
std::atomic<std::chrono::steady_clock::rep> launch_ticks{
    std::chrono::steady_clock::now().time_since_epoch().count()};

std::chrono::steady_clock::duration since_launch(
    std::chrono::steady_clock::time_point until = std::chrono::steady_clock::now()) {
  const std::chrono::steady_clock::time_point launched{
      std::chrono::steady_clock::duration(launch_ticks.load())};
  return until - launched;
}

std::string whole_ms(auto duration) {
  // The cast drops the fraction: 1.9 ms is written as 1.
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

}  // namespace

void set_launch_instant(std::chrono::steady_clock::time_point launched) {
  launch_ticks = launched.time_since_epoch().count();
}

void note_launch() {
  // The steady clock has no calendar meaning, so the launch is found by taking the elapsed time
  // off the system clock's present time.
  const auto launched = std::chrono::system_clock::now() - since_launch();
  log(LogLevel::Debug, "shell",
      "launched at " + whole_ms(launched.time_since_epoch()) + " ms after the epoch");
}

void note_time(std::string_view what) {
  note_time(what, std::chrono::steady_clock::now());
}

void note_time(std::string_view what, std::chrono::steady_clock::time_point when) {
  log(LogLevel::Debug, "shell", std::string(what) + " at " + whole_ms(since_launch(when)) + " ms");
}

}  // namespace shell
