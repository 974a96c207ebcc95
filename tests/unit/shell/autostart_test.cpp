/*
 * Tests the autostart entry, with its quoting and parsing, and saved window geometry against real
 * files in a temporary folder. One fixture points the configuration folder there and restores the
 * environment afterwards; another adds a versioned install with a `current` link. Tests write an
 * entry by hand or through an Autostart object, then read it back as text, through the parser or
 * through enabled(), so writer and reader must agree. One table also asks an external session
 * checker for its verdict. The folder name and the environment belong to the whole process, so
 * tests must run one after another.
 */
#include "shell/autostart.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "shell/files.h"
#include "shell/install_layout.h"
#include "shell/window_state.h"

namespace {

namespace fs = std::filesystem;

// Puts an environment variable back as it was.
class SavedVariable {
 public:
  explicit SavedVariable(const char* name) : name_(name) {
    // Copied into a string, because a later setenv may invalidate what getenv returned.
    if (const char* value = std::getenv(name)) value_ = value;
  }
  ~SavedVariable() {
    // An unset variable and an empty one are told apart: no value unsets it again, while "" is put
    // back as "".
    if (value_) {
      setenv(name_, value_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time, at the end of its own life.
  SavedVariable(const SavedVariable&) = delete;
  SavedVariable& operator=(const SavedVariable&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive this object, as a string literal does.
  const char* name_;
  std::optional<std::string> value_;
};

struct TempHome : testing::Test {
  fs::path folder = fs::temp_directory_path() / ("autostart-" + std::to_string(::getpid()));
  // Members are initialised before the constructor's body runs, so both values are saved before
  // XDG_CONFIG_HOME is changed there. HOME is only saved, which leaves a test free to change it.
  SavedVariable saved_config{"XDG_CONFIG_HOME"}, saved_home{"HOME"};

  TempHome() {
    // Clears what an aborted run with the same process id may have left. The folder itself is not
    // created, so code under test has to make the folders it writes to.
    fs::remove_all(folder);
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  }
  ~TempHome() override { fs::remove_all(folder); }
};

// A per-user install as its installer leaves it, in the temporary folder: versions/0.1.1 and
// versions/0.2.0 each with their program, and `current` naming 0.2.0.
struct PerUserInstall : TempHome {
  // The base class is built first, so `folder` is already set here.
  fs::path root = folder / "data" / "app.vesperia.desktop";

  PerUserInstall() {
    for (const char* version : {"0.1.1", "0.2.0"}) program(root / "versions" / version / "bin");
    // The relative target is resolved from the link's own folder, `root`, which exists by now
    // because the loop above created the versions below it.
    fs::create_directory_symlink("versions/0.2.0", root / "current");
  }
  static fs::path program(const fs::path& bin, const char* name = "vesperia") {
    fs::create_directories(bin);
    // The temporary stream closes at the end of this statement, so the content is written out
    // before the mode changes. The execute bit matters, as a program without it does not count as
    // startable.
    std::ofstream(bin / name) << "#!/bin/sh\n";
    fs::permissions(bin / name, fs::perms::owner_all);
    return bin / name;
  }
  // Builds the path without creating anything, so version("0.0.9") names a program that does not
  // exist.
  fs::path version(const char* v) const { return root / "versions" / v / "bin" / "vesperia"; }
  // Goes through the link without resolving it: the same path starts another version once
  // `current` is pointed elsewhere.
  fs::path launcher() const { return root / "current" / "bin" / "vesperia"; }
};

TEST_F(PerUserInstall, TheStableLauncherIsTheCurrentLinkOnlyForAProgramOfTheInstall) {
  // Any version, the one in use or not, is started through `current`.
  EXPECT_EQ(shell::stable_launcher(root, version("0.1.1")), launcher());
  EXPECT_EQ(shell::stable_launcher(root, version("0.2.0")), launcher());
  // canonical() follows `current` to versions/0.2.0, so this is the resolved form of the path
  // going in and the link form coming out.
  EXPECT_EQ(shell::stable_launcher(root, fs::canonical(launcher())), launcher());
  // The program's name in bin/ as configured, whatever the running file is called.
  const auto helper = program(root / "versions" / "0.2.0" / "bin", "vesperia-bin");
  // With a name given, the result ends in that name; without one it keeps the file's own, here
  // vesperia-bin.
  EXPECT_EQ(shell::stable_launcher(root, helper, "vesperia"), launcher());
  EXPECT_EQ(shell::stable_launcher(root, helper), root / "current" / "bin" / "vesperia-bin");
  // A system package's or a build's program keeps its own path.
  const auto elsewhere = program(folder / "usr" / "bin");
  EXPECT_EQ(shell::stable_launcher(root, elsewhere), elsewhere);
  // An empty root means there is no install to map to, so the path comes back unchanged.
  EXPECT_EQ(shell::stable_launcher({}, version("0.2.0")), version("0.2.0"));
  // Without its `current` link the folder is no install.
  fs::remove(root / "current");
  // Removing the link leaves versions/0.2.0 in place, so the missing link alone decides this
  // result.
  EXPECT_EQ(shell::stable_launcher(root, version("0.2.0")), version("0.2.0"));
}

TEST_F(PerUserInstall, VersionedPathsAreToldApartFromTheLauncher) {
  EXPECT_TRUE(shell::names_a_version(root, version("0.1.1")));
  // Version 0.0.9 was never created: the answer depends on the path, not on the file being there.
  EXPECT_TRUE(shell::names_a_version(root, root / "versions" / "0.0.9" / "bin" / "vesperia"));
  EXPECT_TRUE(shell::names_a_version(root, fs::canonical(launcher())));
  EXPECT_FALSE(shell::names_a_version(root, launcher()));
  // Shares the leading text "versions" with the real folder, so whole path components have to be
  // compared, not string prefixes.
  EXPECT_FALSE(shell::names_a_version(root, root / "versions-old" / "vesperia"));
  EXPECT_FALSE(shell::names_a_version(root, "/usr/bin/vesperia"));
  EXPECT_FALSE(shell::names_a_version({}, version("0.1.1")));
  // Reached through a linked folder, the running program's path reads resolved.
  fs::create_directory_symlink(root, folder / "linked");
  // The two paths have no common beginning as text; they match only once the linked root is
  // resolved.
  EXPECT_TRUE(shell::names_a_version(folder / "linked", version("0.1.1")));
}

// Entries an earlier version wrote, and what start-up makes of each.
TEST_F(PerUserInstall, AtStartAnEntryThatWouldNotStartThisInstallNamesTheLauncher) {
  const shell::Autostart autostart({"VESPERIA", {"--minimized"}, ""}, launcher(), root);
  // Replaces the whole entry. `more` lands at the end, still inside the [Desktop Entry] group, and
  // so counts as part of the entry.
  const auto write = [&](const std::string& exec, const std::string& more = "") {
    fs::create_directories(autostart.entry_path().parent_path());
    std::ofstream(autostart.entry_path(), std::ios::trunc)
        << "[Desktop Entry]\nType=Application\nName=VESPERIA\nExec=" << exec
        << "\nX-GNOME-Autostart-Delay=5\n"
        << more;
  };
  // Cuts out the value after "\nExec=", which is six characters long. In "A\nExec=ls\n" the match
  // is at 1 and the next line end at 9, so the value starts at 7 and has 9 - 1 - 6 = 2 characters,
  // "ls". A missing file or key gives "".
  const auto exec_line = [&] {
    const auto text = shell::read_file(autostart.entry_path()).value_or("");
    const auto at = text.find("\nExec=");
    return at == std::string::npos ? "" : text.substr(at + 6, text.find('\n', at + 1) - at - 6);
  };
  // Written without quotes, so the comparison holds only while the temporary folder's path has no
  // character that needs quoting.
  const std::string repaired = launcher().string() + " --minimized";
  struct Case {
    const char* what;
    std::string exec;
    bool rewritten;
  };
  // An entry is rewritten when its program is missing, cannot be parsed or lies in a version
  // folder, even one that still exists. An existing program elsewhere and a bare name are left as
  // they are.
  const Case cases[] = {
      {"a version kept for a rollback", version("0.1.1").string() + " --minimized", true},
      {"a version an update removed", version("0.0.9").string() + " --minimized", true},
      {"a program that is gone", (folder / "gone" / "vesperia").string() + " --minimized", true},
      {"broken quoting", "\"/opt/vesperia --minimized", true},
      {"already the launcher", repaired, false},
      {"another program the user chose", program(folder / "mine").string() + " --minimized", false},
      {"a bare name, found at login", "vesperia --minimized", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write(c.exec);
    const auto result = autostart.repair();
    ASSERT_TRUE(result.ok());
    // The value tells whether the entry was rewritten; a repair with nothing to do is still a
    // success.
    EXPECT_EQ(*result, c.rewritten);
    EXPECT_EQ(exec_line(), c.rewritten ? repaired : c.exec);
    EXPECT_TRUE(autostart.enabled().value_or(false));
    // What the user or the desktop added stays.
    EXPECT_NE(shell::read_file(autostart.entry_path())->find("\nX-GNOME-Autostart-Delay=5\n"),
              std::string::npos);
  }

  // An entry the desktop switched off is left off, and no entry is made.
  write(version("0.0.9").string(), "Hidden=true\n");
  // The fallback is the opposite of what is expected, so an error fails the check instead of
  // passing for "not rewritten". The same pattern is used with enabled().
  EXPECT_FALSE(autostart.repair().value_or(true));
  EXPECT_EQ(exec_line(), version("0.0.9").string());
  fs::remove(autostart.entry_path());
  EXPECT_FALSE(autostart.repair().value_or(true));
  EXPECT_FALSE(fs::exists(autostart.entry_path()));
}

// A checked "start with the session" means the entry's program is there to start.
TEST_F(PerUserInstall, AnEntryWhoseProgramIsGoneCountsAsOff) {
  const shell::Autostart autostart({"VESPERIA", {"--minimized"}, ""}, launcher(), root);
  ASSERT_TRUE(autostart.set_enabled(true).ok());
  EXPECT_TRUE(autostart.enabled().value_or(false));
  // The link now dangles: the entry is unchanged and still names the launcher, yet nothing can be
  // started through it.
  fs::remove_all(root / "versions" / "0.2.0");
  EXPECT_FALSE(autostart.enabled().value_or(true));
  fs::permissions(version("0.1.1"), fs::perms::owner_read | fs::perms::owner_write);
  // The old link has to go first, since creating a symlink over an existing name fails. remove()
  // deletes the link itself, even a dangling one.
  fs::remove(root / "current");
  fs::create_directory_symlink("versions/0.1.1", root / "current");
  EXPECT_FALSE(autostart.enabled().value_or(true));  // not executable
}

TEST(ExecProgram, ReadsBackWhatTheEntryWrites) {
  // Each path holds characters that one of the two layers must protect: quotes, dollar, backquote,
  // backslash and percent for the Exec line, control characters and a leading space for the key
  // file.
  for (const char* program : {"/usr/bin/vesperia", "/opt/Mi App/vesperia", "/a/$HOME\"`\\b",
                              "/a/100%/b", "/tab\there", "/new\nline\r", " /leading space"}) {
    SCOPED_TRACE(program);
    const shell::Autostart autostart({"VESPERIA", {"--minimized"}, ""}, program);
    EXPECT_EQ(shell::read_autostart_entry(autostart.entry_text()).program, program);
  }
  // The line is split as a shell splits it, once the field codes are expanded.
  EXPECT_EQ(shell::exec_program("  /a b  --x"), "/a");
  EXPECT_EQ(shell::exec_program("'/a b' --x"), "/a b");
  // Here %% becomes a single percent sign and %u expands to nothing, so the quoted part alone
  // makes up the first word.
  EXPECT_EQ(shell::exec_program("\"/a/100%%\"%u --x"), "/a/100%");
  // An unclosed quote, a blank line and an empty first word each yield no program rather than an
  // empty name.
  EXPECT_EQ(shell::exec_program("\"/a b"), std::nullopt);
  EXPECT_EQ(shell::exec_program("   "), std::nullopt);
  EXPECT_EQ(shell::exec_program("\"\" --minimized"), std::nullopt);
  // The key file's own escapes come first.
  EXPECT_EQ(shell::read_autostart_entry("[Desktop Entry]\nExec=\\s/a\\sb --x\n").program, "/a");
}

TEST_F(TempHome, AutostartEntryLaunchesTheExecutableMinimized) {
  // The space in the folder name forces the writer to quote the program in the Exec line checked
  // below.
  const auto bin = folder / "Mi App";
  fs::create_directories(bin);
  std::ofstream(bin / "vesperia") << "#!/bin/sh\n";
  fs::permissions(bin / "vesperia", fs::perms::owner_all);
  const shell::Autostart autostart({"VESPERIA", {"--minimized"}, ""}, bin / "vesperia");
  EXPECT_EQ(autostart.entry_path(), folder / "autostart" / "VESPERIA.desktop");
  // No file exists yet, which reads as a successful "off", not as an error.
  EXPECT_EQ(autostart.enabled().value_or(true), false);

  // The autostart folder does not exist at this point, so switching on has to create it as well.
  ASSERT_TRUE(autostart.set_enabled(true).ok());
  EXPECT_EQ(autostart.enabled().value_or(false), true);
  const auto text = shell::read_file(autostart.entry_path()).value_or("");
  EXPECT_NE(text.find("\nExec=\"" + (bin / "vesperia").string() + "\" --minimized\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nName=VESPERIA\n"), std::string::npos);

  // A desktop that switches the entry off leaves it in place, disabled.
  std::ofstream(autostart.entry_path(), std::ios::app) << "Hidden=true\n";
  EXPECT_EQ(autostart.enabled().value_or(true), false);

  ASSERT_TRUE(autostart.set_enabled(false).ok());
  EXPECT_FALSE(fs::exists(autostart.entry_path()));
  EXPECT_TRUE(autostart.set_enabled(false).ok());  // already off
}

// What GNOME's session makes of an autostart entry: whether it starts it at login.
bool session_starts(const fs::path& entry) {
  // The single quotes keep spaces in the path together, so the path itself must not contain a
  // single quote. Only exit status 0 counts as "starts"; a checker that fails to run therefore
  // reads as "does not start".
  const auto command = std::string(SESSION_AUTOSTART_PATH) + " '" + entry.string() + "'";
  return std::system(command.c_str()) == 0;
}

// Entries as desktops and people leave them. Each is read as the session reads it, counts as on
// only then, and is never switched on by start-up's repair, even once its program is gone.
TEST_F(PerUserInstall, EntriesAreReadAsTheSessionReadsThemAndRepairLeavesAnEntryThatIsOffOff) {
  const shell::Autostart autostart({"VESPERIA", {"--minimized"}, ""}, launcher(), root);
  struct Case {
    const char* what;
    std::string text;  // "@" stands for the program
    bool starts;
  };
  // Ends with a line break, so a line added to it becomes a further key of the same group.
  const std::string head = "[Desktop Entry]\nType=Application\nName=VESPERIA\nExec=@ --minimized\n";
  // The two switches treat a value that is no boolean differently: Hidden=yes leaves the entry on,
  // while X-GNOME-Autostart-enabled=no turns it off. Both accept 0 and 1 beside false and true. A
  // wrong or missing type, a missing group or a malformed line also means the entry does not
  // start.
  const Case cases[] = {
      {"on", head, true},
      {"CRLF line ends, hidden",
       "[Desktop Entry]\r\nType=Application\r\nName=VESPERIA\r\nExec=@ --minimized\r\n"
       "Hidden=true\r\n",
       false},
      {"CRLF line ends, on",
       "[Desktop Entry]\r\nType=Application\r\nName=VESPERIA\r\nExec=@ --minimized\r\n", true},
      {"a space after the group line, hidden",
       "[Desktop Entry] \nType=Application\nName=VESPERIA\nExec=@ --minimized\nHidden=true\n",
       false},
      {"Hidden=1", head + "Hidden=1\n", false},
      {"Hidden=0", head + "Hidden=0\n", true},
      {"Hidden=false", head + "Hidden=false\n", true},
      {"Hidden = true, spaced", head + "Hidden = true\n", false},
      {"Hidden=true with a trailing space", head + "Hidden=true \n", false},
      {"Hidden=yes, no boolean", head + "Hidden=yes\n", true},
      {"GNOME's key 0", head + "X-GNOME-Autostart-enabled=0\n", false},
      {"GNOME's key false", head + "X-GNOME-Autostart-enabled=false\n", false},
      {"GNOME's key no, no boolean", head + "X-GNOME-Autostart-enabled=no\n", false},
      {"GNOME's key true", head + "X-GNOME-Autostart-enabled=true\n", true},
      {"GNOME's key 1", head + "X-GNOME-Autostart-enabled=1\n", true},
      {"hidden in another group only", head + "[Desktop Action x]\nHidden=true\n", true},
      {"comments and translations", "# mine\n" + head + "Name[es]=VESPERIA\n# off\nHidden=true\n",
       false},
      {"a link, no application", "[Desktop Entry]\nType=Link\nName=VESPERIA\nExec=@\n", false},
      {"no type", "[Desktop Entry]\nName=VESPERIA\nExec=@ --minimized\n", false},
      {"no desktop entry group", "[Other]\nType=Application\nExec=@\n", false},
      {"not a key file", "[Desktop Entry]\nType=Application\nExec=@\nthis is no key\n", false},
  };
  const auto with = [](std::string text, const std::string& program) {
    // The search resumes where the replacement begins, so `program` must not contain "@" itself.
    for (auto at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
      text.replace(at, 1, program);
    }
    return text;
  };
  const auto gone = (folder / "gone" / "vesperia").string();
  fs::create_directories(autostart.entry_path().parent_path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto present = with(c.text, launcher().string());
    // Binary mode writes the bytes unchanged, which the CRLF cases rely on.
    std::ofstream(autostart.entry_path(), std::ios::trunc | std::ios::binary) << present;
    // The session, the parser and enabled() must agree while the program exists; a difference here
    // means the table is wrong about the session.
    EXPECT_EQ(session_starts(autostart.entry_path()), c.starts) << "the session reads it otherwise";
    EXPECT_EQ(shell::read_autostart_entry(present).starts, c.starts);
    EXPECT_EQ(autostart.enabled().value_or(!c.starts), c.starts);

    const auto stale = with(c.text, gone);
    std::ofstream(autostart.entry_path(), std::ios::trunc | std::ios::binary) << stale;
    // Repair rewrites exactly the entries that are on: the stale one with Hidden=0 is changed, the
    // one with Hidden=1 is not.
    EXPECT_EQ(autostart.repair().value_or(!c.starts), c.starts);
    if (c.starts) {
      EXPECT_TRUE(session_starts(autostart.entry_path()));
      EXPECT_TRUE(autostart.enabled().value_or(false));
    } else {
      // Compares the whole text, so even line ends and comments of an entry that is off must
      // survive.
      EXPECT_EQ(shell::read_file(autostart.entry_path()), stale);
    }
  }
}

// With no $HOME the entry goes under the user's own home folder, as every other file does; never
// under a shared folder such as /tmp.
TEST_F(TempHome, WithoutHomeTheEntryIsInTheUsersOwnHomeFolder) {
  // Undoes the fixture's redirection. The test then only asks for the path and writes nothing, so
  // the user's real configuration stays untouched.
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  const shell::Autostart autostart({"VESPERIA", {"--minimized"}, ""}, "/usr/bin/vesperia");
  const passwd* user = ::getpwuid(::getuid());
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(autostart.entry_path(),
            fs::path(user->pw_dir) / ".config" / "autostart" / "VESPERIA.desktop");
  setenv("XDG_CONFIG_HOME", "relative/config", 1);  // not absolute: ignored
  EXPECT_EQ(autostart.entry_path(),
            fs::path(user->pw_dir) / ".config" / "autostart" / "VESPERIA.desktop");
}

TEST(ExecQuoting, QuotesWhatTheDesktopWouldOtherwiseSplitOrExpand) {
  EXPECT_EQ(shell::quote_exec_argument("/usr/bin/vesperia"), "/usr/bin/vesperia");
  EXPECT_EQ(shell::quote_exec_argument("/a b/c"), "\"/a b/c\"");
  // Inside the double quotes the dollar, quote, backquote and backslash each get a backslash in
  // front.
  EXPECT_EQ(shell::quote_exec_argument("/a/$HOME\"`\\"), "\"/a/\\$HOME\\\"\\`\\\\\"");
  EXPECT_EQ(shell::quote_exec_argument("100%"), "\"100%%\"");
  // Without quotes an empty argument would vanish from the command line.
  EXPECT_EQ(shell::quote_exec_argument(""), "\"\"");
}

TEST_F(TempHome, WindowStateRoundTripsPerWindowAndIgnoresBrokenFiles) {
  const auto file = folder / ".window-state.json";
  EXPECT_FALSE(shell::load_window_state(file, "main"));
  // A negative position is valid and must survive the round trip.
  const shell::WindowGeometry g{-20, 40, 1000, 700, true};
  ASSERT_TRUE(shell::save_window_state(file, "other", {1, 2, 3, 4, false}).ok());
  // The second save has to keep the first window's geometry in the shared file.
  ASSERT_TRUE(shell::save_window_state(file, "main", g).ok());
  EXPECT_EQ(shell::load_window_state(file, "main"), g);
  EXPECT_EQ(shell::load_window_state(file, "other"), (shell::WindowGeometry{1, 2, 3, 4, false}));
  // From no content and cut-off JSON to wrong types, missing fields, a zero width and a number
  // where a boolean belongs. Opening the stream truncates the file, so no case sees the one
  // before.
  for (const char* broken : {"", "{", "[]", R"({"main": 1})", R"({"main": {"x": 1}})",
                             R"({"main": {"x":0,"y":0,"width":0,"height":5,"maximized":false}})",
                             R"({"main": {"x":0,"y":0,"width":5,"height":5,"maximized":1}})"}) {
    std::ofstream(file) << broken;
    EXPECT_FALSE(shell::load_window_state(file, "main")) << broken;
  }
}

}  // namespace
