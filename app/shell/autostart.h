// Starting with the desktop session: an XDG autostart entry that launches the program.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace shell {

struct AutostartConfig {
  std::string name;               // the entry's name and file name
  std::vector<std::string> args;  // arguments the session passes at login
  // The program inside a per-user install's bin/ folder; empty: the running one's file name.
  std::string executable_name;
};

class Autostart {
 public:
  // `program` is what the entry starts: the install's stable launcher (see stable_launcher).
  // `install_root` is the per-user install, whose version folders an entry must not name.
  Autostart(AutostartConfig config, std::filesystem::path program,
            std::filesystem::path install_root = {});

  // Under the configuration base (paths.h); empty when there is none.
  std::filesystem::path entry_path() const;
  const std::filesystem::path& program() const { return program_; }
  // True only while logging in would start a program: the entry is there, on, and the program
  // it names is still there.
  Result<bool> enabled() const;
  Status set_enabled(bool enabled) const;
  // Points an entry that is on but names a program that is gone, or one version of the per-user
  // install, at `program`, keeping the rest of the entry; an entry that is off stays off. True
  // when it rewrote the entry.
  Result<bool> repair() const;

  // The desktop entry's text; exposed for tests.
  std::string entry_text() const;

 private:
  std::string exec_value() const;

  AutostartConfig config_;
  std::filesystem::path program_;
  std::filesystem::path install_root_;
};

// Quotes one argument for a desktop entry's Exec key.
std::string quote_exec_argument(const std::string& argument);
// The program an Exec key's value (as the key-file reader returns it) starts: its first
// argument as the desktop's launcher splits the line; none when there is none or its quoting is
// broken.
std::optional<std::string> exec_program(std::string_view exec);

// What the desktop session makes of an autostart entry's text.
struct AutostartEntry {
  // It reads the file, which is an application no desktop switched off (Hidden, or GNOME's
  // X-GNOME-Autostart-enabled): it would start the program, were the program there.
  bool starts = false;
  std::optional<std::string> program;  // what the Exec key starts
};
AutostartEntry read_autostart_entry(std::string_view text);

}  // namespace shell
