// Updates: looking for a new version, announcing it, installing it and restarting into it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/shell.h"
#include "shell/updater.h"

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

// Registers Pending and starts the automatic checks (30 s after start, then every 6 hours), or
// logs that they are off when no key is configured.
void start(shell::App& app);

}  // namespace vesperia::updates
