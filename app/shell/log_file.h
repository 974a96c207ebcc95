// What the log needs of the operating system: its file, opened for appending, and the local time
// of a record. One implementation per system.
#pragma once

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>

namespace shell {

struct LogFileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using LogFilePtr = std::unique_ptr<std::FILE, LogFileCloser>;

// The file opened for appending (created when missing), not inherited by programs the app
// starts; none on failure, with errno telling why.
LogFilePtr open_log_for_append(const std::filesystem::path& path);

// `when` in the local time zone.
std::tm local_time(std::time_t when);

}  // namespace shell
