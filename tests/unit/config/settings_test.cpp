/*
 * Covers settings from the file on disk to the window behaviour they control. The first fixture
 * gives a fake app its own configuration folder and captures the log, so tests can compare the
 * record in memory, the exact bytes saved and the warnings given. Tests that change settings first
 * register a state, then go through modify and check the result with get, load or a raw read. The
 * derived fixture adds a fake main window and a tray, and fires window events at it.
 */
#include "config/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "fake_shell.h"
#include "services/tray.h"
#include "startup/lib.h"
#include "window/frame.h"

namespace {

namespace fs = std::filesystem;
using vesperia::settings::Settings;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates the parent folder first, because the fixture starts with none and an output stream would
// not make it.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// An app whose configuration folder is a fresh temporary folder.
struct SettingsTest : testing::Test {
  fake::FakeApp app;
  fs::path folder;
  fs::path file;
  fake::LogCapture log;

  // The process id and test name together keep tests apart, even when several run at once. The
  // folder is removed but not created, so saving has to create it.
  SettingsTest() {
    folder =
        fs::temp_directory_path() / ("settings-" + std::to_string(::getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    app.configuration_dir = folder;
    file = folder / "settings.json";
  }
  // Gives the owner back the permissions that the read-only test takes away, then clears the
  // folder.
  ~SettingsTest() override {
    if (fs::exists(file)) fs::permissions(file, fs::perms::owner_all);
    fs::remove_all(folder);
  }
  // Installs the record that modify and get work on. It does not read the file; a test that wants
  // the file's values passes in the result of load.
  void register_state(Settings initial = {}) {
    app.states().manage(std::make_shared<vesperia::settings::SettingsState>(std::move(initial)));
  }
};

// The exact text of a default record: two-space indent, fixed key order and no newline at the end.
constexpr const char* kDefaultsText =
    "{\n  \"closeToTray\": true,\n  \"minimizeToTray\": false,\n  \"desktopNotifications\": true,\n"
    "  \"pushToTalk\": false,\n  \"pushToTalkShortcut\": \"F8\",\n  \"trayHintShown\": false\n}";

// A file is taken or refused as a whole. In "string for a boolean" the valid minimizeToTray is
// dropped too, and the result is plain defaults with one warning. A missing key is no error and
// keeps its default. A repeated key is refused even when both values agree. The two rows with
// invalid UTF-8 expect defaults without any warning.
TEST_F(SettingsTest, LoadTable) {
  Settings minimize;
  minimize.minimize_to_tray = true;
  Settings close_off;
  close_off.close_to_tray = false;
  const std::string warning =
      "[WARN][vesperia_desktop_lib::settings] settings.json not understood, using the defaults: ";
  struct Case {
    const char* name;
    std::optional<std::string> text;  // none: no file
    Settings expected;
    bool warns;
  };
  const Case cases[] = {
      {"no file", std::nullopt, {}, false},
      {"empty object", "{}", {}, false},
      {"only minimizeToTray", R"({"minimizeToTray": true})", minimize, false},
      {"string for a boolean", R"({"closeToTray": "false", "minimizeToTray": true})", {}, true},
      {"null for a boolean", R"({"closeToTray": null})", {}, true},
      {"number for the shortcut", R"({"pushToTalkShortcut": 8})", {}, true},
      {"one byte-order mark", "\xEF\xBB\xBF{\"closeToTray\": false}", close_off, false},
      {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF{\"closeToTray\": false}", close_off,
       false},
      {"empty file", "", {}, true},
      {"trailing text", "{\"closeToTray\": false} x", {}, true},
      {"trailing whitespace", "\r\n\t {\"closeToTray\": false} \n", close_off, false},
      {"unknown key", R"({"theme": {"dark": [1, null]}, "closeToTray": false})", close_off, false},
      {"duplicate key", R"({"closeToTray": false, "closeToTray": false})", {}, true},
      {"nested garbage", R"({"closeToTray": false, "x": [1, {"y": }]})", {}, true},
      {"array at the top", "[true, false]", {}, true},
      {"invalid UTF-8", "{\"pushToTalkShortcut\": \"\xC3\x28\"}", {}, false},
      {"a lone surrogate encoded", "{\"pushToTalkShortcut\": \"\xED\xA0\x80\"}", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    if (c.text) write(file, *c.text);
    // The captured log grows across the rows, so each row compares against the count taken just
    // before its load.
    const auto before = log.lines().size();
    EXPECT_EQ(vesperia::settings::load(app), c.expected);
    const auto lines = log.lines();
    if (c.warns) {
      ASSERT_EQ(lines.size(), before + 1);
      EXPECT_TRUE(lines.back().starts_with(warning)) << lines.back();
      // Some reason must follow the fixed prefix.
      EXPECT_GT(lines.back().size(), warning.size());
    } else {
      EXPECT_EQ(lines.size(), before);
    }
    // Loading never writes.
    EXPECT_EQ(fs::exists(file), c.text.has_value());
    if (c.text) {
      EXPECT_EQ(read(file), *c.text);
    }
  }
}

TEST_F(SettingsTest, ModifyWritesTheDocumentedBytesAndDropsUnknownKeys) {
  write(file, R"({"theme": "dark", "pushToTalk": true})");
  register_state(vesperia::settings::load(app));
  // Push to talk was the only known value that differed from the defaults, so turning it off must
  // leave exactly the default text, with "theme" gone.
  auto result = vesperia::settings::modify(app, [](Settings& s) { s.push_to_talk = false; });
  EXPECT_FALSE(result.push_to_talk);
  EXPECT_EQ(read(file), kDefaultsText);

  vesperia::settings::modify(app, [](Settings& s) {
    s.push_to_talk_shortcut = "Ctrl+\"Q\"\\ñ\n";
    s.tray_hint_shown = true;
  });
  const auto text = read(file);
  // In the file the quotes, the backslash and the newline are escaped, while ñ stays as plain
  // UTF-8.
  EXPECT_NE(text.find(R"(  "pushToTalkShortcut": "Ctrl+\"Q\"\\ñ\n",)"), std::string::npos);
  EXPECT_TRUE(text.ends_with("  \"trayHintShown\": true\n}"));
  EXPECT_EQ(vesperia::settings::load(app), vesperia::settings::get(app));
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// Each change reads the current number and adds one, so the result depends on modify running the
// whole read, change and store without another thread in between. Starting from F8, 8 threads with
// 25 changes each must end at F208; a lost update would give a lower number.
TEST_F(SettingsTest, ConcurrentChangesAreNeitherLostNorInterleaved) {
  register_state();
  constexpr int kThreads = 8, kChanges = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kChanges; ++i) {
        vesperia::settings::modify(app, [](Settings& s) {
          const int count = std::stoi(s.push_to_talk_shortcut.substr(1));
          s.push_to_talk_shortcut = "F" + std::to_string(count + 1);
          s.minimize_to_tray = !s.minimize_to_tray;
        });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const auto final_record = vesperia::settings::get(app);
  EXPECT_EQ(final_record.push_to_talk_shortcut, "F" + std::to_string(8 + kThreads * kChanges));
  // The last write to disk must also be the last change in memory; saves finishing out of order
  // would leave an older record in the file.
  EXPECT_EQ(read(file), vesperia::settings::to_file_text(final_record));
}

TEST_F(SettingsTest, ReadOnlyFileWarnsOnEveryChangeAndKeepsItInMemory) {
  write(file, kDefaultsText);
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  register_state(vesperia::settings::load(app));
  // The file starts with false, so each of the three values is a real change and each must attempt
  // a save and log its own warning.
  for (bool value : {true, false, true}) {
    const auto before = log.lines().size();
    const auto result =
        vesperia::settings::modify(app, [&](Settings& s) { s.minimize_to_tray = value; });
    EXPECT_EQ(result.minimize_to_tray, value);
    EXPECT_EQ(vesperia::settings::get(app).minimize_to_tray, value);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back(), "[WARN][vesperia_desktop_lib::settings] settings not saved to " +
                                file.string() + ": Permission denied");
  }
  EXPECT_EQ(read(file), kDefaultsText);
}

// The second save writes the whole record, so the first change returns to disk although its file
// was deleted.
TEST_F(SettingsTest, AFolderDeletedWhileRunningIsCreatedAgain) {
  register_state();
  vesperia::settings::modify(app, [](Settings& s) { s.close_to_tray = false; });
  fs::remove_all(folder);
  vesperia::settings::modify(app, [](Settings& s) { s.desktop_notifications = false; });
  const auto loaded = vesperia::settings::load(app);
  EXPECT_FALSE(loaded.close_to_tray);
  EXPECT_FALSE(loaded.desktop_notifications);
}

// An empty configuration folder is a valid state, not a failure: there is no file path, changes
// live in memory only, and nothing is logged.
TEST_F(SettingsTest, NoConfigurationFolderMeansDefaultsAndNoSave) {
  app.configuration_dir.clear();
  EXPECT_EQ(vesperia::settings::file_path(app), std::nullopt);
  EXPECT_EQ(vesperia::settings::load(app), Settings{});
  register_state();
  EXPECT_FALSE(
      vesperia::settings::modify(app, [](Settings& s) { s.close_to_tray = false; }).close_to_tray);
  EXPECT_TRUE(log.lines().empty());
}

// The main window's close and minimise rules follow the settings.
struct WindowRules : SettingsTest {
  std::shared_ptr<fake::FakeWindow> main;

  // Order matters here: both states are registered before the frame code is connected and the
  // window created, and the views exist before events can reach the handler.
  void start(Settings settings) {
    register_state(std::move(settings));
    app.states().manage(std::make_shared<vesperia::frame::FrameState>());
    vesperia::frame::connect(app, vesperia::window_hooks());
    main = std::static_pointer_cast<fake::FakeWindow>(
        *app.create_window(vesperia::frame::main_window_config()));
    (void)main->add_webview(fake::view_config("titlebar"), {});
    (void)main->add_webview(fake::view_config("site"), {});
    main->visible = true;
    (void)main->on_event([this](const shell::WindowEvent& e, shell::WindowEventContext& c) {
      vesperia::frame::on_window_event(app, e, c);
    });
    ASSERT_TRUE(vesperia::tray::build_tray(app));  // a window goes to the tray only when one shows
  }
};

// With the setting off, the close request is let through and the app asks to exit with code 0.
TEST_F(WindowRules, CloseExitsWhenCloseToTrayIsOff) {
  Settings s;
  s.close_to_tray = false;
  start(s);
  const auto context = main->fire({shell::WindowEvent::CloseRequested{}});
  EXPECT_EQ(app.exit_code, 0);
  EXPECT_FALSE(context.close_prevented());
}

// Default settings have close to tray on. The close is prevented, no exit is requested, and both
// views are hidden along with the window.
TEST_F(WindowRules, CloseHidesWhenCloseToTrayIsOn) {
  start({});
  const auto context = main->fire({shell::WindowEvent::CloseRequested{}});
  EXPECT_TRUE(context.close_prevented());
  EXPECT_EQ(app.exit_code, std::nullopt);
  EXPECT_FALSE(main->visible);
  EXPECT_FALSE(main->view("site")->visible);
  EXPECT_FALSE(main->view("titlebar")->visible);
}

TEST_F(WindowRules, MinimiseHidesOnlyWithMinimizeToTray) {
  Settings on;
  on.minimize_to_tray = true;
  start(on);
  main->view("site")->bounds = {0, 36, 1280, 764};
  main->minimized = true;
  // Minimising arrives as a resize to 0 by 0 with the minimized flag already set. The site view
  // must keep its bounds and not be laid out for that empty size.
  main->fire({shell::WindowEvent::Resized{{0, 0}}});
  EXPECT_FALSE(main->visible);
  EXPECT_TRUE(main->view("site")->visible);  // the window only
  EXPECT_EQ(main->view("site")->bounds, (shell::PhysicalRect{0, 36, 1280, 764}));
}

TEST_F(WindowRules, MinimiseWithoutMinimizeToTrayLeavesEverything) {
  start({});
  main->view("site")->bounds = {0, 36, 1280, 764};
  main->minimized = true;
  main->fire({shell::WindowEvent::Resized{{0, 0}}});
  EXPECT_TRUE(main->visible);
  EXPECT_EQ(main->view("site")->bounds, (shell::PhysicalRect{0, 36, 1280, 764}));
  main->minimized = false;
  main->size = {1000, 700};
  main->fire({shell::WindowEvent::Resized{{1000, 700}}});
  // A real resize does lay the view out again: below the 36 pixel title bar, a height of 700
  // leaves 664.
  EXPECT_EQ(main->view("site")->bounds, (shell::PhysicalRect{0, 36, 1000, 664}));
}

}  // namespace
