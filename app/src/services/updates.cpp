/*
 * Looks for new versions, announces them and installs one when the user asks. The Checker's thread
 * and update_action both go through check_for_update, which leaves a found update in the shared
 * Pending state; the next update_action takes it out and installs it, or runs an interactive check
 * when there is none. Both check and install block, so they run on the Checker's thread or in a
 * spawned task. The Checker's cancel flag is handed to the default updaters, which lets stop end a
 * transfer as well as the waiting.
 */
#include "services/updates.h"

#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "build_config.h"
#include "common/logging.h"
#include "notifications/notify.h"
#include "services/tray.h"
#include "window/frame.h"

namespace vesperia::updates {
namespace {

constexpr std::string_view kTarget = "vesperia_desktop_lib::updates";
constexpr auto kFirstCheck = std::chrono::seconds(30);
constexpr auto kCheckPeriod = std::chrono::seconds(21600);

std::string str(std::string_view text) {
  return std::string(text);
}

// Development and test builds take a few settings from the environment.
std::optional<std::string> test_setting(const char* name) {
  if constexpr (build::kRelease) return std::nullopt;
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::string build_public_key() {
  return test_setting("VESPERIA_TEST_UPDATER_PUBLIC_KEY").value_or(str(build::kUpdaterPublicKey));
}

// Fills the gaps in a copy of the registered Services, field by field, so the registered object
// stays unchanged. On return the key and the three functions are set, and callers use them without
// checking. It runs anew for each operation and so picks up a Checker registered since the last
// one.
Services services(shell::App& app) {
  Services found;
  if (auto registered = app.states().state<Services>()) found = *registered;
  if (!found.public_key) found.public_key = build_public_key();
  if (!found.make_updater) {
    auto checker = app.states().state<Checker>();
    // Key and flag are captured by value: the updater is built after `found` has gone, and the
    // shared pointer keeps the flag alive. The flag is null when no Checker is registered.
    found.make_updater = [key = *found.public_key,
                          cancelled = checker ? checker->cancelled() : nullptr] {
      auto config = updater_config(key);
      config.cancel = cancelled;
      return shell::build_updater(std::move(config));
    };
  }
  if (!found.notify) found.notify = notify::notify_app;
  if (!found.set_tray_text) found.set_tray_text = tray::set_update_text;
  return found;
}

// A key made of white space alone, such as " \n", counts as none.
bool has_key(const std::string& key) {
  return key.find_first_not_of(" \t\r\n\f\v") != std::string::npos;
}

// Changes the title bar state under its lock, then renders a copy of it.
template <class Change>
void change_titlebar(shell::App& app, Change change) {
  auto state = app.states().state<frame::FrameState>();
  if (!state) return;
  frame::TitlebarState copy;
  {
    std::lock_guard lock(state->lock);
    change(state->state);
    copy = state->state;
  }
  frame::render_titlebar(app, copy);
}

std::optional<shell::Update> take_pending(shell::App& app) {
  auto pending = app.states().state<Pending>();
  if (!pending) return std::nullopt;
  std::lock_guard lock(pending->lock);
  // Reading and emptying the slot happen under one lock, so two callers cannot both get the same
  // update.
  return std::exchange(pending->update, std::nullopt);
}

// Without a registered Checker there is no flag to read, and the answer is false.
bool ending(shell::App& app) {
  auto checker = app.states().state<Checker>();
  return checker && checker->cancelled()->load();
}

void install(shell::App& app, const shell::Update& update) {
  const auto use = services(app);
  // Set before the download starts and cleared only on the reported failure below; after a
  // successful install the restart follows with it still set.
  change_titlebar(app, [](frame::TitlebarState& state) { state.updating = true; });
  use.notify(app, "Actualizando VESPERIA",
             "Se está descargando la nueva versión. VESPERIA se reiniciará al terminar.");
  log_info(kTarget, "installing version " + update.version);

  auto updater = use.make_updater();
  // A failure to build the updater becomes the same Status as a failed installation, so one path
  // reports both. `installed` can hold success only if `updater` has a value, which the restart
  // below relies on.
  shell::Status installed =
      updater ? (*updater)->download_and_install(update) : shell::Status(updater.error());
  if (installed) {
    log_info(kTarget, "version " + update.version + " installed, restarting");
    (*updater)->restart(app);
    return;
  }
  log_warn(kTarget, "update not installed: " + installed.error().message);
  // Once the application is ending (the user quit while the installer waited for the password)
  // the window and the notice service are going or gone: nothing is left to tell.
  if (ending(app)) return;
  // The update has already left Pending and is not put back, so the next update_action begins with
  // a check.
  change_titlebar(app, [](frame::TitlebarState& state) { state.updating = false; });
  use.notify(app, "No se ha podido actualizar",
             "Inténtalo de nuevo desde la bandeja o descarga VESPERIA desde " +
                 str(build::kSiteHost) + ".");
}

}  // namespace

shell::UpdaterConfig updater_config(const std::string& public_key) {
  shell::UpdaterConfig config;
  config.endpoints = {str(build::kUpdaterEndpoint)};
  config.public_key = public_key;
  config.current_version = str(build::kVersion);
  config.user_agent = str(frame::kUserAgentToken);
  config.identifier = str(build::kIdentifier);
  config.executable_name = "vesperia";
  config.install_helper_name = "vesperia-install-update";
  // Tests stand in for pkexec (succeeding, failing, or as a dismissed password dialog).
  if (auto runner = test_setting("VESPERIA_TEST_PRIVILEGED_RUNNER")) {
    config.privileged_runner = *runner;
  }
  // Plain HTTP on loopback is accepted in development and test builds only.
  config.allow_loopback_http = !build::kRelease;
  return config;
}

bool updates_configured(shell::App& app) {
  return has_key(*services(app).public_key);
}

void check_for_update(shell::App& app, bool interactive) {
  const auto use = services(app);
  if (!has_key(*use.public_key)) {
    if (interactive) {
      use.notify(app, "Actualizaciones",
                 "Esta versión de VESPERIA aún no tiene configuradas las actualizaciones "
                 "automáticas.");
    }
    return;
  }
  auto updater = use.make_updater();
  auto checked =
      updater ? (*updater)->check() : shell::Result<std::optional<shell::Update>>(updater.error());
  // Two levels are tested in turn: an empty `checked` means the check itself failed, while an
  // empty optional inside it means the check worked and offered nothing newer.
  if (!checked) {
    log_warn(kTarget, "update check failed: " + checked.error().message);
    if (interactive) {
      use.notify(app, "No se han podido buscar actualizaciones",
                 "Revisa tu conexión e inténtalo más tarde.");
    }
    return;
  }
  if (!*checked) {
    log_info(kTarget, "no version newer than " + str(build::kVersion) + " is offered");
    if (interactive) {
      use.notify(app, "VESPERIA está al día",
                 "Ya tienes la última versión (" + str(build::kVersion) + ").");
    }
    return;
  }

  const auto version = (*checked)->version;
  log_info(kTarget, "version " + version + " is available");
  // Stored before the tray text and the notice invite the user to install, so a click that follows
  // them finds it. A later find replaces an update still waiting here.
  if (auto pending = app.states().state<Pending>()) {
    std::lock_guard lock(pending->lock);
    pending->update = **checked;
  }
  use.set_tray_text(app, "Instalar la versión " + version);
  change_titlebar(app, [&](frame::TitlebarState& state) { state.update = version; });
  use.notify(
      app, "Hay una versión nueva de VESPERIA",
      "La versión " + version + " está lista. Instálala desde el icono de VESPERIA en la bandeja.");
}

void update_action(shell::App& app) {
  // Taken before the task starts: a second click finds nothing pending and checks instead.
  auto update = take_pending(app);
  app.spawn([&app, update = std::move(update)] {
    if (update) {
      install(app, *update);
    } else {
      check_for_update(app, true);
    }
  });
}

Checker::Checker(std::chrono::milliseconds first, std::chrono::milliseconds period)
    : first_(first), period_(period) {}

// The thread has to be joined before its member is destroyed: destroying a joinable std::thread
// ends the process.
Checker::~Checker() {
  stop();
}

// Call it once per Checker: assigning to `thread_` while it still holds a running thread would end
// the process.
bool Checker::start(shell::App& app) {
  try {
    thread_ = std::thread([this, &app] { run(app); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void Checker::stop() {
  // The flag comes first so that a check under way gives up its transfer; otherwise the join below
  // could wait for all of it.
  cancelled_->store(true);
  {
    // Taking the lock keeps the change from falling between the thread's test of `stopping_` and
    // its going to sleep, where the wake-up would be lost.
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Checker::run(shell::App& app) {
  auto wait = first_;
  for (;;) {
    {
      std::unique_lock guard(lock_);
      // Returns true once stopping and false when the time is up. A stop during a check is seen
      // here at once, because the condition is tested before waiting.
      if (wake_.wait_for(guard, wait, [this] { return stopping_; })) return;
    }
    // A check blocks this thread only; stopping cancels its transfer.
    check_for_update(app, false);
    // The period counts from the end of a check: with a first wait of 30 s and a check lasting 5
    // s, the second starts after 30 + 5 + 21600 = 21635 s.
    wait = period_;
  }
}

shell::Status start(shell::App& app) {
  app.states().manage(std::make_shared<Pending>());
  if (!updates_configured(app)) {
    log_info(kTarget, "updater: no public key in " + str(build::kConfigFileName) +
                          ", automatic checks are off");
    return {};
  }
  auto first = std::chrono::milliseconds(kFirstCheck);
  if (auto delay = test_setting("VESPERIA_TEST_UPDATE_DELAY_MS")) {
    // "2000" gives a first wait of 2 s; text that does not begin with a number gives 0, and the
    // first check runs at once.
    first = std::chrono::milliseconds(std::strtoll(delay->c_str(), nullptr, 10));
  }
  auto checker = std::make_shared<Checker>(first, kCheckPeriod);
  // Registered before its thread starts, so that the first check already finds the cancel flag
  // through services. If one is registered already, the new Checker is dropped without having
  // started a thread.
  if (!app.states().manage(checker)) return {};  // started already
  if (!checker->start(app)) return shell::make_error("failed to spawn thread");
  return {};
}

void stop(shell::App& app) {
  // With no key configured no Checker was registered, and there is nothing to stop.
  if (auto checker = app.states().state<Checker>()) checker->stop();
}

}  // namespace vesperia::updates
