// Game activity: which game the user is playing, shared with the site while it lets us. A
// watcher thread scans the running processes every 15 seconds while sharing is on and sleeps
// without scanning while it is off; the site page is told whenever the shown game changes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "services/games.h"
#include "shell/api/shell.h"

namespace vesperia::activity {

inline constexpr std::chrono::milliseconds SCAN_INTERVAL = std::chrono::seconds(15);

struct SeenGame {
  std::string name;
  std::uint64_t seq = 0;  // the order in which it was first seen
  bool operator==(const SeenGame&) const = default;
};

// What sharing has learned, behind Activity's lock.
struct Record {
  bool shared = false;
  std::optional<std::string> last_sent;  // the game name last sent; none: no game, or nothing
  std::optional<std::uint32_t> current;  // the process whose game is shown
  std::map<std::uint32_t, SeenGame> games;
  std::uint64_t seq = 0;  // the last order number given
};

// The game to show after a scan; `changed` when it differs from what was last sent, which then
// becomes it.
struct Shown {
  std::optional<std::string> name;
  bool changed = false;
};

// Applies one scan: forgets the games that ended, numbers the new ones in scan order, keeps the
// shown game while it runs and otherwise shows the one seen first.
Shown apply_scan(Record& record, const std::vector<games::RunningGame>& scan);

// One process scan, as the watcher runs it.
using Scan = std::function<std::vector<games::RunningGame>()>;

// The application-wide game-activity state and its watcher thread.
class Activity {
 public:
  explicit Activity(
      Scan scan = [] { return games::find_games(); },
      std::chrono::milliseconds interval = SCAN_INTERVAL);
  ~Activity();
  Activity(const Activity&) = delete;
  Activity& operator=(const Activity&) = delete;

  // Starts the watcher; it ends with stop(). False when the thread cannot be started.
  bool start(shell::App& app);
  // Ends the watcher, waiting for a scan under way; idempotent.
  void stop();

  std::mutex lock;
  std::condition_variable wake;  // a switch of sharing (or stop) wakes the watcher
  Record record;

 private:
  friend void watch_games(shell::App& app, Activity& activity);
  friend void set_sharing(shell::App& app, bool share);

  const Scan scan_;
  const std::chrono::milliseconds interval_;
  std::uint64_t switches_ = 0;  // sharing changes so far, under `lock`
  bool stopping_ = false;       // under `lock`
  std::thread watcher_;         // touched only by the thread that starts and stops it
};

// The scan interval: 15 seconds; development builds take a shorter one from
// VESPERIA_ACTIVITY_INTERVAL_MS for tests.
std::chrono::milliseconds scan_interval();

// Registers Activity and starts its watcher on a thread of its own.
shell::Status start(shell::App& app);
// Ends the registered watcher; called once the event loop has ended.
void stop(shell::App& app);

// Switches sharing on (the user is signed in and lets the site show the game) or off.
void set_sharing(shell::App& app, bool share);
// Whether sharing was last switched on.
bool sharing(shell::App& app);

// The watcher loop: waits while sharing is off, scans while it is on; returns once stopped.
void watch_games(shell::App& app, Activity& activity);

// The page's setActivity call with the game's name, or with null.
std::string set_activity_call(const std::optional<std::string>& name);
// The call for a site page that has just loaded: the game last sent while sharing, else null.
std::string activity_script(shell::App& app);
// Evaluates the call in the site web view, from any thread; nothing happens when there is none.
void send_activity(shell::App& app, const std::optional<std::string>& name);

}  // namespace vesperia::activity
