// Starting with the desktop session: an XDG autostart entry that launches this executable.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "result.h"

namespace shell {

struct AutostartConfig {
  std::string name;               // the entry's name and file name
  std::vector<std::string> args;  // arguments the session passes at login
};

class Autostart {
 public:
  Autostart(AutostartConfig config, std::filesystem::path executable);

  std::filesystem::path entry_path() const;
  Result<bool> enabled() const;
  Status set_enabled(bool enabled) const;

  // The desktop entry's text; exposed for tests.
  std::string entry_text() const;

 private:
  AutostartConfig config_;
  std::filesystem::path executable_;
};

// Quotes one argument for a desktop entry's Exec key.
std::string quote_exec_argument(const std::string& argument);

}  // namespace shell
