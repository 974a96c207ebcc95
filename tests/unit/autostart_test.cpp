/*
 * Exercises the desktop entry, its argument quoting and the saved window geometry through real
 * files. The fixture points XDG_CONFIG_HOME at a per-process temporary folder before a test body
 * runs, then puts the variable back. File tests write through the shell functions, alter the files
 * by hand and read them again.
 */
#include "shell/autostart.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "shell/files.h"
#include "shell/window_state.h"

namespace {

namespace fs = std::filesystem;

struct TempHome : testing::Test {
  fs::path folder = fs::temp_directory_path() / ("autostart-" + std::to_string(::getpid()));
  // Initialised before the constructor body changes the variable, so it holds the caller's value.
  // Unset is stored as empty, and the destructor then unsets it again.
  std::string saved_config = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";

  TempHome() {
    fs::remove_all(folder);
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  }
  ~TempHome() override {
    fs::remove_all(folder);
    if (saved_config.empty()) {
      unsetenv("XDG_CONFIG_HOME");
    } else {
      setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1);
    }
  }
};

TEST_F(TempHome, AutostartEntryLaunchesTheExecutableMinimized) {
  const shell::Autostart autostart({"VESPERIA", {"--minimized"}}, "/opt/Mi App/vesperia");
  EXPECT_EQ(autostart.entry_path(), folder / "autostart" / "VESPERIA.desktop");
  // The fallback is the opposite of the expected answer, so an error from enabled() fails the
  // check.
  EXPECT_EQ(autostart.enabled().value_or(true), false);

  ASSERT_TRUE(autostart.set_enabled(true).ok());
  EXPECT_EQ(autostart.enabled().value_or(false), true);
  const auto text = shell::read_file(autostart.entry_path()).value_or("");
  EXPECT_NE(text.find("\nExec=\"/opt/Mi App/vesperia\" --minimized\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nName=VESPERIA\n"), std::string::npos);

  // A desktop that switches the entry off leaves it in place, disabled.
  std::ofstream(autostart.entry_path(), std::ios::app) << "Hidden=true\n";
  EXPECT_EQ(autostart.enabled().value_or(true), false);

  ASSERT_TRUE(autostart.set_enabled(false).ok());
  EXPECT_FALSE(fs::exists(autostart.entry_path()));
  EXPECT_TRUE(autostart.set_enabled(false).ok());  // already off
}

TEST(ExecQuoting, QuotesWhatTheDesktopWouldOtherwiseSplitOrExpand) {
  EXPECT_EQ(shell::quote_exec_argument("/usr/bin/vesperia"), "/usr/bin/vesperia");
  EXPECT_EQ(shell::quote_exec_argument("/a b/c"), "\"/a b/c\"");
  // Inside the quotes the dollar sign, double quote, backtick and backslash each gain a backslash;
  // a percent sign is doubled instead, so 100% becomes "100%%".
  EXPECT_EQ(shell::quote_exec_argument("/a/$HOME\"`\\"), "\"/a/\\$HOME\\\"\\`\\\\\"");
  EXPECT_EQ(shell::quote_exec_argument("100%"), "\"100%%\"");
  EXPECT_EQ(shell::quote_exec_argument(""), "\"\"");
}

TEST_F(TempHome, WindowStateRoundTripsPerWindowAndIgnoresBrokenFiles) {
  const auto file = folder / ".window-state.json";
  EXPECT_FALSE(shell::load_window_state(file, "main"));
  const shell::WindowGeometry g{-20, 40, 1000, 700, true};
  // Both windows share one file, so saving "main" second must keep the "other" record.
  ASSERT_TRUE(shell::save_window_state(file, "other", {1, 2, 3, 4, false}).ok());
  ASSERT_TRUE(shell::save_window_state(file, "main", g).ok());
  EXPECT_EQ(shell::load_window_state(file, "main"), g);
  EXPECT_EQ(shell::load_window_state(file, "other"), (shell::WindowGeometry{1, 2, 3, 4, false}));
  // Zero width and a numeric maximized flag are refused just like malformed JSON.
  for (const char* broken : {"", "{", "[]", R"({"main": 1})", R"({"main": {"x": 1}})",
                             R"({"main": {"x":0,"y":0,"width":0,"height":5,"maximized":false}})",
                             R"({"main": {"x":0,"y":0,"width":5,"height":5,"maximized":1}})"}) {
    std::ofstream(file) << broken;
    EXPECT_FALSE(shell::load_window_state(file, "main")) << broken;
  }
}

}  // namespace
