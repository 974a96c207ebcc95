#include <time.h>

#include "log_file.h"

namespace shell {

LogFilePtr open_log_for_append(const std::filesystem::path& path) {
  return LogFilePtr(std::fopen(path.c_str(), "ae"));  // "e": O_CLOEXEC
}

std::tm local_time(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  return local;
}

}  // namespace shell
