// The shell's file helpers and folders, on real files.
#include "shell/os/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>

#include "shell/core/window_state.h"
#include "shell/os/paths.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read(const fs::path& path) {
  // Reads without the helpers under test, so a fault in read_file cannot hide one in replace_file.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct FilesTest : testing::Test {
  // Process id and test name together keep tests apart, even when they run in parallel processes.
  fs::path folder =
      fs::temp_directory_path() / ("files-" + std::to_string(::getpid()) + "-" +
                                   testing::UnitTest::GetInstance()->current_test_info()->name());
  FilesTest() {
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  ~FilesTest() override {
    // A test may have left the folder read-only, and its contents could not be deleted then.
    fs::permissions(folder, fs::perms::owner_all);
    fs::remove_all(folder);
  }
  void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
};

TEST_F(FilesTest, OnlyRegularFilesWithinTheBoundAreRead) {
  write(folder / "small", "{}");
  write(folder / "big", std::string(2000, 'x'));
  fs::create_directory(folder / "dir");
  // With no writer, an ordinary blocking open for reading would wait here forever.
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);  // nobody ever writes to it
  // This device never reports an end, so reading up to the end of the file would not finish.
  fs::create_symlink("/dev/zero", folder / "zero");
  fs::create_symlink(folder / "small", folder / "link");

  // Each read must return at once; a FIFO or a device would hang a blocking or unbounded one.
  auto reads = std::async(std::launch::async, [&] {
    return std::vector<std::optional<std::string>>{
        shell::read_file(folder / "small", 1000),  shell::read_file(folder / "big", 1000),
        shell::read_file(folder / "dir", 1000),    shell::read_file(folder / "fifo", 1000),
        shell::read_file(folder / "zero", 1000),   shell::read_file(folder / "link", 1000),
        shell::read_file(folder / "missing", 1000)};
  });
  // The time limit turns a blocked read into a reported failure before get() would wait for it.
  ASSERT_EQ(reads.wait_for(10s), std::future_status::ready) << "a read blocked";
  const auto got = reads.get();
  EXPECT_EQ(got[0], "{}");
  // In order: 2000 bytes against a bound of 1000, a folder, the FIFO, the device and the missing
  // file. Index 5 is the link, which is followed to its regular file.
  for (int i : {1, 2, 3, 4, 6}) EXPECT_EQ(got[i], std::nullopt) << i;
  EXPECT_EQ(got[5], "{}");
}

TEST_F(FilesTest, ASymlinkedFileIsReplacedAtItsTargetAndStaysALink) {
  fs::create_directory(folder / "dotfiles");
  write(folder / "dotfiles" / "settings.json", "old");
  fs::create_symlink("dotfiles/settings.json",
                     folder / "settings.json");  // relative, as managers do
  // Renaming a new file over this path would replace the link itself and leave the target old, so
  // the link has to be followed first.
  ASSERT_TRUE(shell::replace_file(folder / "settings.json", "new"));
  EXPECT_TRUE(fs::is_symlink(folder / "settings.json"));
  EXPECT_EQ(read(folder / "dotfiles" / "settings.json"), "new");
  // A link to a file not there yet creates the file it names.
  fs::create_symlink("dotfiles/later.json", folder / "later.json");
  ASSERT_TRUE(shell::replace_file(folder / "later.json", "made"));
  EXPECT_TRUE(fs::is_symlink(folder / "later.json"));
  EXPECT_EQ(read(folder / "dotfiles" / "later.json"), "made");
}

TEST_F(FilesTest, AHardLinkedFileKeepsItsLinks) {
  // The old text is longer on purpose: overwriting it without truncating would leave "new content,
  // longer than the new".
  write(folder / "a.json", "old content, longer than the new");
  fs::create_hard_link(folder / "a.json", folder / "b.json");
  // Both names must go on sharing one file, so its content is rewritten in place; a renamed
  // replacement would leave b.json with the old text.
  ASSERT_TRUE(shell::replace_file(folder / "a.json", "new"));
  EXPECT_EQ(read(folder / "b.json"), "new");
  EXPECT_EQ(fs::hard_link_count(folder / "a.json"), 2u);
}

TEST_F(FilesTest, AWritableFileInAReadOnlyFolderIsStillSaved) {
  if (::geteuid() == 0) GTEST_SKIP() << "the administrator writes in any folder";
  write(folder / "settings.json", "old");
  // Without write permission on the folder no temporary file can be created beside the target,
  // which leaves writing to the existing file itself.
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_TRUE(shell::replace_file(folder / "settings.json", "new"));
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_EQ(read(folder / "settings.json"), "new");
}

TEST_F(FilesTest, TemporaryFilesOfAKilledSaveAreRemovedOnceStale) {
  // Differs from the third name in the length of its suffix, six characters against seven.
  write(folder / "settings.json.Ab12Cd", "stale");
  write(folder / "settings.json.Xy34Zw", "in use by a save right now");
  write(folder / "settings.json.keepme1", "not ours");
  // Access and modification time, both an hour back. The seven-character name is aged as well, so
  // only its form can keep it, while the fresh six-character one is kept by its age alone.
  const timeval old[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimes((folder / "settings.json.Ab12Cd").c_str(), old), 0);
  ASSERT_EQ(::utimes((folder / "settings.json.keepme1").c_str(), old), 0);
  ASSERT_TRUE(shell::replace_file(folder / "settings.json", "{}"));
  EXPECT_FALSE(fs::exists(folder / "settings.json.Ab12Cd"));
  EXPECT_TRUE(fs::exists(folder / "settings.json.Xy34Zw"));
  EXPECT_TRUE(fs::exists(folder / "settings.json.keepme1"));
}

TEST_F(FilesTest, WindowStateOutsideRegularFilesIsAbsentAndNeverThrows) {
  // A folder takes the place of the state file, so loading must find nothing and saving must
  // report failure.
  fs::create_directory(folder / ".window-state.json");
  EXPECT_EQ(shell::load_window_state(folder / ".window-state.json", "main"), std::nullopt);
  EXPECT_FALSE(shell::save_window_state(folder / ".window-state.json", "main", {1, 2, 3, 4}));
}

// Runs `body` with the environment variables set (or unset, for none) and restores them after.
template <class Body>
void with_environment(const std::vector<std::pair<const char*, const char*>>& values, Body body) {
  // Holds copies, since the pointers from getenv may not survive the changes below. List each name
  // once: a second mention would save the value already changed and restore that one last.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const auto& [name, value] : values) {
    const char* before = std::getenv(name);
    saved.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  body();
  for (const auto& [name, value] : saved) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

TEST(Paths, WithoutHomeTheFoldersComeFromThePasswordDatabaseNeverFromTmp) {
  with_environment({{"HOME", nullptr}, {"XDG_CONFIG_HOME", nullptr}}, [] {
    const auto dir = shell::config_dir("app.test");
    EXPECT_FALSE(dir.string().starts_with("/tmp")) << dir;
    // An empty path is accepted as the answer when no home folder can be determined.
    if (!dir.empty()) {
      EXPECT_EQ(dir.filename(), "app.test");
    }
  });
  // Relative values are ignored in both variables, as they would depend on the working directory.
  with_environment({{"HOME", "relative/home"}, {"XDG_CONFIG_HOME", "also/relative"}}, [] {
    EXPECT_FALSE(shell::config_dir("app.test").string().starts_with("relative"));
  });
  // An absolute HOME is used as given, with .config added because XDG_CONFIG_HOME is unset.
  with_environment({{"HOME", "/home/someone"}, {"XDG_CONFIG_HOME", nullptr}}, [] {
    EXPECT_EQ(shell::config_dir("app.test"), fs::path("/home/someone/.config/app.test"));
  });
}

}  // namespace
