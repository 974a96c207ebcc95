// Updates: looking for a new version, announcing it, installing it and restarting into it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "shell/api/shell.h"
#include "shell/api/updater.h"

namespace vesperia::updates {

// The update found and not yet taken for installation.
struct Pending {
  std::mutex lock;
  std::optional<shell::Update> update;
};

// What checks and installations reach outside this module. Start-up registers none and the
// defaults apply (the shell's updater, application notices, the tray); tests register their own.
struct Services {
  std::function<shell::Result<std::unique_ptr<shell::Updater>>()> make_updater;
  std::function<void(shell::App&, const std::string& title, const std::string& body)> notify;
  std::function<void(shell::App&, const std::string& text)> set_tray_text;
  std::optional<std::string> public_key;  // the build's key when none
};

// The updater's configuration for this build and the given public key.
shell::UpdaterConfig updater_config(const std::string& public_key);

// True when a public key is configured (not empty once white space is trimmed).
bool updates_configured(shell::App& app);

// One check, with its notices, state changes and log lines. `interactive`: the user asked.
void check_for_update(shell::App& app, bool interactive);

// Installs the pending update, or looks for one when none is pending. Returns at once.
void update_action(shell::App& app);

// The automatic checks' thread: a check after `first`, then one every `period`, until stopped.
class Checker {
 public:
  Checker(std::chrono::milliseconds first, std::chrono::milliseconds period);
  ~Checker();
  Checker(const Checker&) = delete;
  Checker& operator=(const Checker&) = delete;

  // Starts the thread; false when it cannot be started.
  bool start(shell::App& app);
  // Cancels a transfer under way, wakes the thread and waits for it; idempotent.
  void stop();
  // Set once stopping: the updaters of this process stop their transfers on it.
  std::shared_ptr<const std::atomic<bool>> cancelled() const { return cancelled_; }

 private:
  void run(shell::App& app);

  const std::chrono::milliseconds first_, period_;
  const std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;  // under lock_
  std::thread thread_;     // touched only by the thread that starts and stops it
};

// Registers Pending and starts the automatic checks (30 s after start, then every 6 hours), or
// logs that they are off when no key is configured. Fails when the thread cannot be started.
shell::Status start(shell::App& app);
// Ends the automatic checks, cancelling one under way; called once the event loop has ended.
void stop(shell::App& app);

}  // namespace vesperia::updates
