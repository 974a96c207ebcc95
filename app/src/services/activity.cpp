/*
 * Scans the running processes on a background thread and tells the site page when the game to show
 * changes. set_sharing flips the record under Activity's lock and wakes watch_games, which scans
 * without the lock, folds the result in through apply_scan and hands the page call to the main
 * thread through send_activity. The change test and the answer for a freshly loaded page both rest
 * on last_sent. An Activity must be registered by start before set_sharing has any effect.
 */
#include "services/activity.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "build_config.h"
#include "common/logging.h"
#include "window/frame.h"

namespace vesperia::activity {
namespace {

constexpr std::string_view kTarget = "vesperia_desktop_lib::activity";

void log_activity(std::string_view what) {
  log_info(kTarget, "activity: " + std::string(what));
}

std::shared_ptr<Activity> registered(shell::App& app) {
  return app.states().state<Activity>();
}

// The caller holds the lock and sets `shared` itself. An empty last_sent matches the null sent on
// switching off, so a later first scan without games counts as no change.
void forget_everything(Record& record) {
  record.last_sent.reset();
  record.games.clear();
  record.current.reset();
  record.seq = 0;
}

// The game shown while it runs; otherwise the one seen first (lowest order number).
std::optional<std::uint32_t> choose(const Record& record) {
  if (record.current && record.games.contains(*record.current)) return record.current;
  // The map is ordered by process id, so the first one seen has to be searched for: with process
  // 40 numbered 1 and process 22 numbered 2, this picks 40.
  const auto first = std::ranges::min_element(
      record.games, [](const auto& a, const auto& b) { return a.second.seq < b.second.seq; });
  if (first == record.games.end()) return std::nullopt;
  return first->first;
}

}  // namespace

Shown apply_scan(Record& record, const std::vector<games::RunningGame>& scan) {
  std::unordered_set<std::uint32_t> running;
  for (const auto& game : scan) running.insert(game.pid);
  // Ended games leave before choose runs, so a shown game that has ended cannot be picked again.
  std::erase_if(record.games, [&](const auto& entry) { return !running.contains(entry.first); });
  for (const auto& game : scan) {
    if (record.games.contains(game.pid)) continue;  // keeps the name and order it was first seen
    record.games.emplace(game.pid, SeenGame{game.name, ++record.seq});
  }
  record.current = choose(record);
  Shown shown;
  if (record.current) shown.name = record.games.at(*record.current).name;
  // Names are compared, not processes: if 10 and 11 both run Fortnite and 10 ends, 11 becomes
  // current but nothing is sent.
  shown.changed = shown.name != record.last_sent;
  if (shown.changed) record.last_sent = shown.name;
  return shown;
}

Activity::Activity(Scan scan, std::chrono::milliseconds interval)
    : scan_(std::move(scan)), interval_(interval) {}

// Destroying a std::thread that is still joinable terminates the program, so the watcher is joined
// first.
Activity::~Activity() {
  stop();
}

bool Activity::start(shell::App& app) {
  try {
    watcher_ = std::thread([this, &app] { watch_games(app, *this); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void Activity::stop() {
  {
    // Set under the lock so the watcher cannot check its condition, miss the notification and then
    // sleep on. The lock is released before the join because the watcher needs it to finish.
    std::lock_guard guard(lock);
    stopping_ = true;
  }
  wake.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

std::chrono::milliseconds scan_interval() {
  if (build::kRelease) return SCAN_INTERVAL;
  const char* given = std::getenv("VESPERIA_ACTIVITY_INTERVAL_MS");
  if (!given) return SCAN_INTERVAL;
  const std::string_view text(given);
  unsigned milliseconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), milliseconds);
  // Only a whole positive number counts: "250" gives 250 ms, while "250ms", "-5", "0", an empty
  // text or an overflowing number fall back to the default. Zero would make the watcher scan
  // without a pause.
  if (error != std::errc() || end != text.data() + text.size() || milliseconds == 0) {
    return SCAN_INTERVAL;
  }
  return std::chrono::milliseconds(milliseconds);
}

shell::Status start(shell::App& app) {
  auto activity =
      std::make_shared<Activity>(Scan([] { return games::find_games(); }), scan_interval());
  // The thread starts only once the state is accepted, so a second start creates no second
  // watcher.
  if (!app.states().manage(activity)) return {};  // started already
  if (!activity->start(app)) return shell::make_error("failed to spawn thread");
  return {};
}

void stop(shell::App& app) {
  if (auto activity = registered(app)) activity->stop();
}

void set_sharing(shell::App& app, bool share) {
  const auto activity = registered(app);
  if (!activity) return;
  std::unique_lock guard(activity->lock);
  const bool was = activity->record.shared;
  activity->record.shared = share;
  // Counts real changes only. Off and on again during one scan leaves `shared` as it was, but
  // moves the count from 1 to 3, which the watcher notices.
  if (share != was) ++activity->switches_;
  if (share) {
    const auto last = activity->record.last_sent;
    guard.unlock();
    // A repeated status while sharing re-sends the current game; a fresh start sends null.
    if (!was) log_activity("looking for games");
    // Sent before the watcher wakes, so the page never gets this after the first game found.
    send_activity(app, last);
    if (!was) activity->wake.notify_all();
    return;
  }
  forget_everything(activity->record);
  guard.unlock();
  if (!was) return;
  log_activity("not shared, stopped");
  send_activity(app, std::nullopt);
  activity->wake.notify_all();
}

void watch_games(shell::App& app, Activity& activity) {
  for (;;) {
    std::uint64_t switches = 0;
    {
      std::unique_lock guard(activity.lock);
      activity.wake.wait(guard, [&] { return activity.record.shared || activity.stopping_; });
      // Checked before scanning, so stopping wins even while sharing is on.
      if (activity.stopping_) return;
      switches = activity.switches_;
    }

    // Scanning unlocked keeps set_sharing and activity_script from waiting for the process list.
    const auto scan = activity.scan_();  // without the lock

    Shown shown;
    {
      std::lock_guard guard(activity.lock);
      if (activity.stopping_) return;
      // A scan that ends after sharing was switched off is dropped.
      if (activity.record.shared) shown = apply_scan(activity.record, scan);
    }
    if (shown.changed) {
      log_activity(shown.name ? *shown.name : "no game");
      send_activity(app, shown.name);
    }

    // The next scan after the interval, or at once when sharing was switched meanwhile.
    std::unique_lock guard(activity.lock);
    activity.wake.wait_for(guard, activity.interval_,
                           [&] { return activity.stopping_ || activity.switches_ != switches; });
    if (activity.stopping_) return;
  }
}

std::string set_activity_call(const std::optional<std::string>& name) {
  // JSON quoting makes the name a valid script literal, as in setActivity({"name":"Dota 2"}); the
  // replace handler substitutes ill-formed UTF-8 where dump would otherwise throw.
  const auto value = name ? nlohmann::json{{"name", *name}} : nlohmann::json(nullptr);
  return "window.__VESPERIA_DESKTOP__ && window.__VESPERIA_DESKTOP__.setActivity(" +
         value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
}

std::string activity_script(shell::App& app) {
  std::optional<std::string> name;
  if (const auto activity = registered(app)) {
    std::lock_guard guard(activity->lock);
    if (activity->record.shared) name = activity->record.last_sent;
  }
  return set_activity_call(name);
}

void send_activity(shell::App& app, const std::optional<std::string>& name) {
  // The script is built now and captured by value, so the task does not depend on the lifetime of
  // `name`; the window and web view are looked up when the task runs.
  app.run_on_main_thread([&app, script = set_activity_call(name)] {
    const auto main = app.window(frame::kMainLabel);
    if (!main) return;
    if (const auto site = main->webview(frame::kSiteLabel)) (void)site->evaluate_script(script);
  });
}

bool sharing(shell::App& app) {
  const auto activity = registered(app);
  if (!activity) return false;
  std::lock_guard guard(activity->lock);
  return activity->record.shared;
}

}  // namespace vesperia::activity
