/*
 * Opens the log for appending, naming the path and the system's reason on failure, and splits a
 * time into local calendar fields.
 */
#include "shell/os/log_file.h"

#include <cerrno>
#include <cstring>

namespace shell::os {

Result<FilePtr> open_for_append(const std::filesystem::path& path) {
  FilePtr file(std::fopen(path.c_str(), "ae"));  // "e": O_CLOEXEC
  if (!file) return make_error(path.string() + ": " + std::strerror(errno));
  return file;
}

std::tm local_time(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  return local;
}

}  // namespace shell::os
