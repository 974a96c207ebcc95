// The log's file and clock on Windows: a wide-character path, so any user name works.
#include "shell/log_file.h"

#include <stdio.h>
#include <time.h>

namespace shell {

LogFilePtr open_log_for_append(const std::filesystem::path& path) {
  return LogFilePtr(_wfopen(path.c_str(), L"abN"));  // "N": not inherited by child processes
}

std::tm local_time(std::time_t when) {
  std::tm local{};
  localtime_s(&local, &when);
  return local;
}

}  // namespace shell
