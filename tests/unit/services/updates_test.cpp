// When checks run, what the user is told, and how the title bar, the tray and the pending update
// follow a check and an installation; the updater itself is a scripted stand-in.
#include "services/updates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>

#include "fake_shell.h"
#include "window/frame.h"

namespace {

using vesperia::updates::Pending;
using vesperia::updates::Services;

// What the stand-in updater answers, and what was asked of it.
struct Script {
  // Answers are used up from the front, one per check. A test must queue as many as it triggers,
  // because front() on an empty deque is undefined; the same goes for installs.
  std::deque<shell::Result<std::optional<shell::Update>>> checks;
  std::deque<shell::Status> installs;
  bool fail_build = false;
  int built = 0;
  int checked = 0;
  // Versions in the order their installation was attempted, failed attempts included.
  std::vector<std::string> installed;
  int restarts = 0;
};

// The app owns and discards its updaters, so this one keeps nothing itself: answers and counts
// live in the shared Script, where the test can still read them afterwards.
class ScriptedUpdater final : public shell::Updater {
 public:
  explicit ScriptedUpdater(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  shell::Result<std::optional<shell::Update>> check() override {
    ++script_->checked;
    // Copied before pop_front(), which destroys the element that front() refers to.
    auto next = script_->checks.front();
    script_->checks.pop_front();
    return next;
  }
  shell::Status download_and_install(const shell::Update& update) override {
    script_->installed.push_back(update.version);
    auto next = script_->installs.front();
    script_->installs.pop_front();
    return next;
  }
  void restart(shell::App& app) override {
    ++script_->restarts;
    // Passed on to the app, so that tests can check app.restarted as well as the count.
    app.restart();
  }

 private:
  std::shared_ptr<Script> script_;
};

// The tests vary only the version; the other fields just fill the structure.
shell::Update update(const std::string& version) {
  return {version, "https://h/v.tar.gz", "sig", "linux-x86_64-tar", std::nullopt, std::nullopt};
}

// Builds an app with a title bar and replaces the outside effects of the update code, namely the
// updater, the notices and the tray text, with recorders that the tests read. The real Pending and
// FrameState are used, so their contents are what the code under test put there.
struct UpdatesTest : testing::Test {
  fake::FakeApp app;
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::vector<std::pair<std::string, std::string>> notices;
  std::vector<std::string> tray_texts;
  std::shared_ptr<fake::FakeWebView> titlebar;
  fake::LogCapture log;

  // A key that is not blank is what turns update checks on; the test without one builds its own
  // app.
  void SetUp() override { use_key("a configured key"); }

  void use_key(const std::string& key) {
    app.states().manage(std::make_shared<vesperia::frame::FrameState>());
    auto window = std::static_pointer_cast<fake::FakeWindow>(
        *app.create_window(vesperia::frame::main_window_config()));
    (void)window->add_webview(fake::view_config("titlebar"), {});
    titlebar = window->view("titlebar");
    auto services = std::make_shared<Services>();
    services->public_key = key;
    // Called whenever the code wants an updater, so a fail_build set after SetUp still takes
    // effect. Each updater shares the one script, which lets queued answers run on from one check
    // to the next.
    services->make_updater = [this]() -> shell::Result<std::unique_ptr<shell::Updater>> {
      ++script->built;
      if (script->fail_build) return shell::make_error("updater: malformed public key");
      return std::unique_ptr<shell::Updater>(std::make_unique<ScriptedUpdater>(script));
    };
    services->notify = [this](shell::App&, const std::string& title, const std::string& body) {
      notices.emplace_back(title, body);
    };
    services->set_tray_text = [this](shell::App&, const std::string& text) {
      tray_texts.push_back(text);
    };
    app.states().manage(services);
    app.states().manage(std::make_shared<Pending>());
  }

  std::optional<std::string> pending() {
    auto state = app.states().state<Pending>();
    // Checks may run on a Checker's thread, so the version is copied out while the lock is held.
    std::lock_guard lock(state->lock);
    return state->update ? std::optional(state->update->version) : std::nullopt;
  }
  vesperia::frame::TitlebarState titlebar_state() { return vesperia::frame::snapshot(app); }
  // An empty string means that nothing has been rendered yet.
  std::string last_render() { return titlebar->scripts.empty() ? "" : titlebar->scripts.back(); }
};

TEST_F(UpdatesTest, UserCheckTellsTheOutcomeAutomaticCheckStaysQuiet) {
  // Used in turn by the four calls: nothing new for the user, nothing new automatically, then a
  // failure for each. That gives two notices, from the user's checks alone, but four log lines.
  script->checks = {std::optional<shell::Update>(), std::optional<shell::Update>(),
                    shell::make_error("could not connect"), shell::make_error("could not connect")};
  vesperia::updates::check_for_update(app, true);
  vesperia::updates::check_for_update(app, false);
  vesperia::updates::check_for_update(app, true);
  vesperia::updates::check_for_update(app, false);
  using Notice = std::pair<std::string, std::string>;
  EXPECT_EQ(notices,
            (std::vector<Notice>{{"VESPERIA está al día", "Ya tienes la última versión (0.1.1)."},
                                 {"No se han podido buscar actualizaciones",
                                  "Revisa tu conexión e inténtalo más tarde."}}));
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "[INFO][vesperia_desktop_lib::updates] no version newer than 0.1.1 is offered",
                "[INFO][vesperia_desktop_lib::updates] no version newer than 0.1.1 is offered",
                "[WARN][vesperia_desktop_lib::updates] update check failed: could not connect",
                "[WARN][vesperia_desktop_lib::updates] update check failed: could not connect"}));
  EXPECT_FALSE(pending());
  EXPECT_TRUE(tray_texts.empty());
  // No update was found, so neither the tray text nor the title bar is touched.
  EXPECT_TRUE(titlebar->scripts.empty());
}

TEST_F(UpdatesTest, AFailingUpdaterBuildIsACheckFailure) {
  // No answers are queued, as the failure comes before check() could be called. It must reach the
  // user like any other failed check.
  script->fail_build = true;
  vesperia::updates::check_for_update(app, true);
  EXPECT_TRUE(log.contains(
      "[WARN][vesperia_desktop_lib::updates] update check failed: updater: malformed public key"));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].first, "No se han podido buscar actualizaciones");
}

TEST_F(UpdatesTest, AnUpdateFoundIsPendingShownAndAnnouncedEvenUnasked) {
  // Two rising versions: the first check offers 0.2.0, the second 0.3.0.
  script->checks = {std::optional(update("0.2.0")), std::optional(update("0.3.0"))};
  vesperia::updates::check_for_update(app, false);
  EXPECT_EQ(pending(), "0.2.0");
  EXPECT_EQ(tray_texts, std::vector<std::string>{"Instalar la versión 0.2.0"});
  EXPECT_EQ(titlebar_state().update, "0.2.0");
  // The state alone is not enough: the title bar page learns of the update from this script.
  EXPECT_NE(last_render().find("\"update\":\"0.2.0\",\"updating\":false"), std::string::npos);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], (std::pair<std::string, std::string>{
                            "Hay una versión nueva de VESPERIA",
                            "La versión 0.2.0 está lista. Instálala desde el icono de VESPERIA "
                            "en la bandeja."}));

  // A newer one found later replaces it everywhere.
  vesperia::updates::check_for_update(app, false);
  EXPECT_EQ(pending(), "0.3.0");
  EXPECT_EQ(tray_texts.back(), "Instalar la versión 0.3.0");
  EXPECT_EQ(titlebar_state().update, "0.3.0");
  // One announcement for each version found, even though neither check was asked for.
  EXPECT_EQ(notices.size(), 2u);
}

TEST_F(UpdatesTest, InstallingThePendingUpdateRestartsIntoIt) {
  script->checks = {std::optional(update("0.2.0"))};
  // A default Status is success, which lets the flow go on to the restart.
  script->installs = {shell::Status()};
  vesperia::updates::check_for_update(app, false);
  // Drops the announcement of the found update, so the count below covers the installation only.
  notices.clear();
  vesperia::updates::update_action(app);
  EXPECT_EQ(script->installed, std::vector<std::string>{"0.2.0"});
  EXPECT_EQ(script->restarts, 1);
  EXPECT_TRUE(app.restarted);
  // Still updating after success, since the restart ends this state and not a reset.
  EXPECT_TRUE(titlebar_state().updating);
  EXPECT_NE(last_render().find("\"updating\":true"), std::string::npos);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].first, "Actualizando VESPERIA");
  EXPECT_EQ(notices[0].second,
            "Se está descargando la nueva versión. VESPERIA se reiniciará al terminar.");
  // The update was taken out of Pending when its installation began, so a second click cannot
  // install it again.
  EXPECT_FALSE(pending());
}

TEST_F(UpdatesTest, AFailedInstallationEndsTheInstallingStateAndTheNextClickChecks) {
  // The second answer, no update, is for the check that the last click in this test sets off.
  script->checks = {std::optional(update("0.2.0")), std::optional<shell::Update>()};
  script->installs = {shell::make_error("Download request failed with status: 404")};
  vesperia::updates::check_for_update(app, false);
  notices.clear();
  vesperia::updates::update_action(app);
  EXPECT_TRUE(
      log.contains("[WARN][vesperia_desktop_lib::updates] update not installed: "
                   "Download request failed with status: 404"));
  EXPECT_FALSE(app.restarted);
  EXPECT_FALSE(titlebar_state().updating);
  EXPECT_EQ(titlebar_state().update, "0.2.0");  // still shown until a restart
  EXPECT_NE(last_render().find("\"update\":\"0.2.0\",\"updating\":false"), std::string::npos);
  // The first notice says that the download has begun, the second that it failed.
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[1], (std::pair<std::string, std::string>{
                            "No se ha podido actualizar",
                            "Inténtalo de nuevo desde la bandeja o descarga VESPERIA desde "
                            "127.0.0.1."}));
  EXPECT_FALSE(pending());

  vesperia::updates::update_action(app);  // nothing pending: a user check
  // One check at the beginning and one from this click; the single entry in installed shows that
  // the failed update was not tried again.
  EXPECT_EQ(script->checked, 2);
  EXPECT_EQ(script->installed.size(), 1u);
  EXPECT_EQ(notices.back().first, "VESPERIA está al día");
}

TEST_F(UpdatesTest, WithoutAKeyNothingIsFetchedAndTheUserIsTold) {
  // The fixture's app already has a key, so this one gets only Services, with neither windows nor
  // Pending.
  fake::FakeApp bare;
  std::vector<std::string> titles;
  auto services = std::make_shared<Services>();
  // Whitespace alone has to count as no key.
  services->public_key = " \n\t";
  services->make_updater = [&]() -> shell::Result<std::unique_ptr<shell::Updater>> {
    // Fails the test if the code gets as far as building an updater.
    ADD_FAILURE() << "no updater without a key";
    return shell::make_error("unreachable");
  };
  services->notify = [&](shell::App&, const std::string& title, const std::string& body) {
    titles.push_back(title + ": " + body);
  };
  bare.states().manage(services);
  EXPECT_FALSE(vesperia::updates::updates_configured(bare));
  // A missing key is no start-up error: start succeeds and leaves a log line.
  EXPECT_TRUE(vesperia::updates::start(bare).ok());
  EXPECT_TRUE(
      log.contains("[INFO][vesperia_desktop_lib::updates] updater: no public key in "
                   "app.config.json, automatic checks are off"));
  vesperia::updates::check_for_update(bare, false);
  // The automatic check says nothing; only the user's own action below gets an explanation.
  EXPECT_TRUE(titles.empty());
  vesperia::updates::update_action(bare);
  EXPECT_EQ(titles, std::vector<std::string>{
                        "Actualizaciones: Esta versión de VESPERIA aún no tiene configuradas las "
                        "actualizaciones automáticas."});
}

}  // namespace

// Quitting must not wait out the checks' period, nor leave a check running against an application
// that is gone: stop wakes the sleeping thread, cancels the check under way and joins it.
TEST_F(UpdatesTest, StoppingTheChecksEndsTheThreadAndTheCheckUnderWay) {
  {
    // The first argument is the wait before the first check, the second the period between checks.
    // With an hour to go the thread is certainly asleep when stop() is called, so the test would
    // hang for that hour if stop() did not wake it.
    vesperia::updates::Checker sleeping(std::chrono::hours(1), std::chrono::hours(6));
    ASSERT_TRUE(sleeping.start(app));
    sleeping.stop();
    EXPECT_EQ(script->checked, 0);
  }

  // No wait this time, so the first check begins as soon as the thread starts.
  vesperia::updates::Checker checker(std::chrono::milliseconds(0), std::chrono::hours(6));
  std::atomic<bool> checking = false;
  auto services = app.states().state<Services>();
  // Replaced before start(), because the checker's thread calls it from then on.
  services->make_updater = [&]() -> shell::Result<std::unique_ptr<shell::Updater>> {
    // Stands in for a transfer that only the cancel flag ends.
    struct Waiting final : shell::Updater {
      std::shared_ptr<const std::atomic<bool>> cancelled;
      std::atomic<bool>* checking;
      shell::Result<std::optional<shell::Update>> check() override {
        // Tells the test that the check is really under way, so that stop() meets a running check
        // and not a sleeping thread.
        checking->store(true);
        while (!cancelled->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Ending with an error makes a cancelled check take the ordinary failure path, which the
        // log line below confirms.
        return shell::make_error("cancelled");
      }
      shell::Status download_and_install(const shell::Update&) override { return {}; }
      void restart(shell::App&) override {}
    };
    auto updater = std::make_unique<Waiting>();
    // The checker's own flag, shared with the updater: stop() sets it and the loop in check() sees
    // it.
    updater->cancelled = checker.cancelled();
    updater->checking = &checking;
    return std::unique_ptr<shell::Updater>(std::move(updater));
  };
  ASSERT_TRUE(checker.start(app));
  while (!checking.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Has to return only once the thread has ended. The log line is then certain to be there, and
  // nothing still uses checking, which is destroyed before checker at the end of the test.
  checker.stop();
  EXPECT_TRUE(log.contains("[WARN][vesperia_desktop_lib::updates] update check failed: cancelled"));
  checker.stop();  // idempotent
}
