#include "paths.h"

#include <cstdlib>
#include <string>

namespace shell {
namespace {

// $variable when it holds an absolute path, else $HOME joined with the fallback.
std::filesystem::path base_dir(const char* variable, const char* fallback_under_home) {
  if (const char* value = std::getenv(variable); value && value[0] == '/') return value;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/tmp") / fallback_under_home;
}

}  // namespace

std::filesystem::path config_dir(std::string_view identifier) {
  return base_dir("XDG_CONFIG_HOME", ".config") / std::string(identifier);
}

std::filesystem::path log_dir(std::string_view identifier) {
  return base_dir("XDG_STATE_HOME", ".local/state") / std::string(identifier) / "logs";
}

std::filesystem::path data_dir(std::string_view identifier) {
  return base_dir("XDG_DATA_HOME", ".local/share") / std::string(identifier);
}

std::filesystem::path cache_dir(std::string_view identifier) {
  return base_dir("XDG_CACHE_HOME", ".cache") / std::string(identifier);
}

}  // namespace shell
