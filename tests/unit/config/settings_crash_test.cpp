/*
 * Starts the save loop program 40 times, kills it after 0.5 to 40 ms, and loads whatever file
 * remains. The folder is kept between rounds, so later kills can interrupt the replacement of an
 * existing file.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "config/settings.h"
#include "fake_shell.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

TEST(SettingsCrash, AKilledSaveNeverLeavesAnUnreadableFile) {
  const auto folder = fs::temp_directory_path() / ("settings-crash-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  std::mt19937 random(20261214);
  std::uniform_int_distribution<int> delay_us(500, 40000);

  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    pid_t pid = 0;
    const std::string program = SAVE_LOOP_PATH, dir = folder.string();
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(dir.c_str()), nullptr};
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(pid, SIGKILL);
    // Waiting for the child ensures it has ended before its file is read.
    int status = 0;
    ::waitpid(pid, &status, 0);

    if (!fs::exists(folder / "settings.json")) continue;  // killed before the first save
    fake::LogCapture log;
    fake::FakeApp app;
    app.configuration_dir = folder;
    const auto loaded = vesperia::settings::load(app);
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
    // The loop saves shortcuts of at least 65536 characters, so silently falling back to the short
    // default would fail here.
    EXPECT_GE(loaded.push_to_talk_shortcut.size(), 64u * 1024u);
  }
  fs::remove_all(folder);
}

}  // namespace
