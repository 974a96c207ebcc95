/*
 * Checks how a process is turned into a name and a path, first from made-up facts and then from
 * real children. The table tests pass describe_process values wrapped in lambdas, so a case can
 * leave one out and a test can count how often one is read. For the real scan, one idle program is
 * copied to paths that look like games or like other programs, and each copy runs as a Child. A
 * Child counts as started once its program has written to a pipe, so the scan finds it after
 * execve.
 */
#include "shell/os/process_list.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "services/games.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using shell::describe_process;
using shell::ProcessEntry;
using shell::ProcessFacts;

using Text = std::optional<std::string>;

ProcessFacts facts(Text exe_link, Text first_argument, Text working_folder = std::nullopt,
                   Text kernel_name = std::nullopt) {
  // The link is a plain value, the other three are asked for by a call. Each lambda holds its own
  // copy of the text, so the facts stay usable after this function returns.
  return {std::move(exe_link), [first_argument] { return first_argument; },
          [working_folder] { return working_folder; }, [kernel_name] { return kernel_name; }};
}

TEST(DescribeProcess, NativeProgramsByTheirLinkWineProgramsByTheirArgument) {
  struct Case {
    const char* what;
    ProcessFacts facts;
    std::string executable;
    Text path;
    // Set for a 15-character kernel name: Linux keeps no more than 15 characters, so
    // Terraria.bin.x8 may be the start of a longer name.
    bool may_be_cut = false;
  };
  const std::string loader = "/usr/lib/wine/wine64-preloader";
  // A Wine argument without a root is joined to the working folder and normalised:
  // ./bin/../Hades2.exe in /home/ana/Hades II gives /home/ana/Hades II/Hades2.exe. With no usable
  // argument the loader stands for itself; with no readable folder the name is kept and the path
  // left out.
  const Case cases[] = {
      {"native", facts("/usr/games/Celeste", "./Celeste"), "Celeste", "/usr/games/Celeste"},
      {"native, removed since", facts("/g/Tunic.x86_64 (deleted)", "x"), "Tunic.x86_64",
       "/g/Tunic.x86_64"},
      {"Wine, Windows path", facts(loader, "Z:\\home\\ana\\Game\\eldenring.exe"), "eldenring.exe",
       "Z:\\home\\ana\\Game\\eldenring.exe"},
      {"Wine, forward slashes", facts(loader, "C:/Games/cs2.exe"), "cs2.exe", "C:/Games/cs2.exe"},
      {"Wine, network path", facts("/opt/wine/bin/wine", "\\\\nas\\games\\dota2.exe"), "dota2.exe",
       "\\\\nas\\games\\dota2.exe"},
      {"Wine, absolute Unix path", facts(loader, "/home/ana/games/Hades2.exe"), "Hades2.exe",
       "/home/ana/games/Hades2.exe"},
      {"Wine, relative path", facts(loader, "./bin/../Hades2.exe", "/home/ana/Hades II"),
       "Hades2.exe", "/home/ana/Hades II/Hades2.exe"},
      {"Wine, relative, unreadable folder", facts(loader, "Hades2.exe"), "Hades2.exe",
       std::nullopt},
      {"Wine, no argument yet", facts("/usr/bin/wine64", ""), "wine64", "/usr/bin/wine64"},
      {"Wine, unreadable argument", facts("/usr/bin/wine", std::nullopt), "wine", "/usr/bin/wine"},
      {"not a loader", facts("/usr/bin/wine64-helper", "Z:\\x.exe"), "wine64-helper",
       "/usr/bin/wine64-helper"},
      // Another user's process: its link cannot be read, its command line can but says what its
      // owner likes. Named by the kernel's record, never given a path.
      {"other user's Proton game", facts(std::nullopt, "Z:\\games\\cs2.exe", {}, "cs2.exe"),
       "cs2.exe", std::nullopt},
      {"other user's program posing as a Steam game",
       facts(std::nullopt, "/s/steamapps/common/Hades II/Hades2.exe", "/s", "sleep"), "sleep",
       std::nullopt},
      {"other user's program with a long name", facts(std::nullopt, "x", {}, "Terraria.bin.x8"),
       "Terraria.bin.x8", std::nullopt, true},
      {"kernel thread", facts(std::nullopt, std::nullopt), "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe_process(42, c.facts), (ProcessEntry{42, c.executable, c.path, c.may_be_cut}))
        << c.what;
  }
}

// The state is the letter after the last closing parenthesis, so (Z) R is a running program called
// Z while (cs2) Z has ended. Empty parentheses give an empty name, which differs from no name at
// all.
TEST(KernelNameOfStat, TheTextBetweenTheFirstOpeningAndTheLastClosingParenthesisWhileItRuns) {
  const std::pair<std::string_view, Text> cases[] = {
      {"42 (cs2) S 1 42 42 0 -1 4194560", "cs2"},
      {"42 (Stardew Valley) R 1", "Stardew Valley"},
      {"42 (a) (b) c) S 1", "a) (b) c"},  // a name may hold both parentheses and spaces
      {"42 (x)) S 1", "x)"},
      {"42 () S 1", ""},
      {"42 (Terraria.bin.x8) S 1 2", "Terraria.bin.x8"},
      {"42 (cs2) Z 1 42", std::nullopt},  // ended, not yet collected by its parent
      {"42 (cs2) X 1 42", std::nullopt},
      {"42 (Z) R 1", "Z"},
      {"42 cs2 S 1", std::nullopt},
      {"42 (cs2 S 1", std::nullopt},
      {"42 )cs2( S 1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [stat, name] : cases) {
    EXPECT_EQ(shell::kernel_name_of_stat(stat), name) << stat;
  }
}

TEST(DescribeProcess, ReadsTheWorkingFolderOnlyForARelativeWineArgument) {
  int asked = 0;
  ProcessFacts counted{"/usr/bin/wine64",
                       [] { return Text("Z:\\x.exe"); },
                       [&] {
                         ++asked;
                         return Text("/w");
                       },
                       {}};
  (void)describe_process(7, counted);
  counted.exe_link = "/usr/bin/cat";
  (void)describe_process(7, counted);
  // Neither call needed the folder: an argument with a drive letter is already absolute, and a
  // native program is described by its link.
  EXPECT_EQ(asked, 0);
  counted.exe_link = "/usr/bin/wine64";
  counted.first_argument = [] { return Text("x.exe"); };
  EXPECT_EQ(describe_process(7, counted).image_path, "/w/x.exe");
  EXPECT_EQ(asked, 1);
}

// ---- real processes --------------------------------------------------------------------------

// A copy of the idle program, started with a chosen first argument and working folder; killed on
// destruction.
class Child {
 public:
  Child(const fs::path& program, const std::string& first_argument, const fs::path& folder) {
    int ready[2];
    // If no pipe can be made, pid_ stays -1 and started_ false, and the destructor has nothing to
    // end.
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    std::string argument = first_argument;
    const std::string path = program.string(), cwd = folder.string();
    // The chosen text becomes argv[0] and the file to run goes to execve separately, so a copy
    // named wine64-preloader can carry deadcells.exe as its first argument.
    char* argv[] = {argument.data(), nullptr};
    pid_ = fork();
    if (pid_ == 0) {
      dup2(ready[1], STDOUT_FILENO);
      if (chdir(cwd.c_str()) != 0) _exit(126);
      execve(path.c_str(), argv, environ);
      _exit(127);
    }
    // With the parent's write end closed, a child that dies before writing ends the pipe: poll
    // returns at once, read gives 0 and started_ becomes false, without the 10-second wait.
    close(ready[1]);
    pollfd wait{ready[0], POLLIN, 0};
    char line[8];
    started_ = pid_ > 0 && poll(&wait, 1, 10000) == 1 && read(ready[0], line, sizeof line) > 0;
    close(ready[0]);
  }
  ~Child() {
    // A failed fork leaves -1, and kill with -1 would signal every process the user may signal.
    // waitpid collects the child so that no zombie stays behind.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
  bool started() const { return started_; }

 private:
  pid_t pid_ = -1;
  bool started_ = false;
};

class RealProcesses : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(testing::TempDir()) / ("process-list-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    // The programs are ended before their files and working folders are removed.
    children_.clear();
    fs::remove_all(root_);
  }

  // The idle program copied to `relative` under the test's folder.
  fs::path install(const std::string& relative) {
    const auto path = root_ / relative;
    fs::create_directories(path.parent_path());
    // A real copy is needed: for a symbolic link, the process's exe link would name the shared
    // idle program.
    fs::copy_file(IDLE_CHILD_PATH, path, fs::copy_options::overwrite_existing);
    return path;
  }

  // Starts the program; returns its id.
  std::uint32_t start(const fs::path& program, const std::string& first_argument,
                      const fs::path& folder = {}) {
    // An empty argument is replaced by the program's path, the usual argv[0].
    auto& child = children_.emplace_back(
        std::make_unique<Child>(program, first_argument.empty() ? program.string() : first_argument,
                                folder.empty() ? root_ : folder));
    EXPECT_TRUE(child->started()) << program << " " << first_argument;
    return child->pid();
  }

  fs::path root_;
  std::vector<std::unique_ptr<Child>> children_;
};

TEST_F(RealProcesses, TheScanFindsExactlyTheGamesAmongThem) {
  const auto loader = install("wine/bin/wine64-preloader");
  const auto library = root_ / "library/steamapps/common";
  const auto dead_cells = library / "Dead Cells";
  fs::create_directories(dead_cells);

  const auto tunic_program = install("library/steamapps/common/Tunic/Tunic.x86_64");
  const auto relative = start(loader, "deadcells.exe", dead_cells);
  std::map<std::uint32_t, std::string> expected = {
      {start(install("bin/cs2.exe"), ""), "Counter-Strike 2"},
      {start(install("library/steamapps/common/Hades II/Hades2.exe"), ""), "Hades II"},
      {start(tunic_program, ""), "Tunic"},
      {start(install(".minecraft/runtime/bin/java"), ""), "Minecraft"},
      // The three forms of a Wine program's first argument.
      {start(loader,
             "Z:\\home\\ana\\.steam\\steam\\steamapps\\common\\Hollow "
             "Knight\\HollowKnight.exe"),
       "Hollow Knight"},
      {start(loader, (library / "Celeste/Celeste.exe").string()), "Celeste"},
      {relative, "Dead Cells"},
      {start(loader, "Z:\\games\\eldenring.exe"), "Elden Ring"},
  };
  const std::set<std::uint32_t> not_games = {
      start(install("library/steamapps/common/Wallpaper Engine/wallpaper64.exe"), ""),
      start(install("bin/idle"), ""),
      start(install("usr/bin/java"), ""),
      start(loader, "C:\\windows\\system32\\services.exe"),
      start(loader, ""),
  };
  // A game updated while it runs: its executable is gone, the process stays.
  fs::remove(tunic_program);

  const auto processes = shell::list_processes();
  ASSERT_TRUE(processes.ok());
  std::map<std::uint32_t, std::string> found;
  // The machine may be running games of its own, so only ids from the two tables are kept. One
  // from not_games that is reported shows up as an extra entry in found.
  for (const auto& game : vesperia::games::find_games(*processes, shell::current_process_id())) {
    if (expected.contains(game.pid) || not_games.contains(game.pid)) found[game.pid] = game.name;
  }
  EXPECT_EQ(found, expected);

  // An id the scan missed gives an empty entry, which fails the comparison instead of reading past
  // the end.
  const auto entry = [&](std::uint32_t id) {
    const auto at = std::ranges::find(*processes, id, &ProcessEntry::id);
    return at == processes->end() ? ProcessEntry{} : *at;
  };
  EXPECT_EQ(entry(relative),
            (ProcessEntry{relative, "deadcells.exe", (dead_cells / "deadcells.exe").string()}));
  EXPECT_TRUE(std::ranges::is_sorted(*processes, {}, &ProcessEntry::id));
  // Ourselves, by our executable.
  const auto own = entry(shell::current_process_id());
  EXPECT_EQ(own.image_path, fs::read_symlink("/proc/self/exe").string());
}

}  // namespace
