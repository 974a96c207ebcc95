// The process-wide log. Before a file log is installed, records go to standard error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "shell/api/result.h"

namespace shell {

enum class LogLevel { Error, Warn, Info, Debug, Trace };

std::string_view level_name(LogLevel level);

struct FileLogConfig {
  std::filesystem::path folder;
  std::string file_name;
  std::uint64_t max_bytes = 0;  // the file is deleted and begun anew once it has reached this
  LogLevel min_level = LogLevel::Info;
};

// Formats one line: "[YYYY-MM-DD][HH:MM:SS][LEVEL][target] message" in local time.
std::string format_log_line(std::time_t when, LogLevel level, std::string_view target,
                            std::string_view message);

// Opens (creating the folder) the log file; from then on every record goes there.
Status install_file_log(const FileLogConfig& config);

// Replaces the destination of records; used by tests. An empty function restores standard error.
using LogSink = std::function<void(LogLevel, std::string_view target, std::string_view message)>;
void install_log_sink(LogSink sink);

void log(LogLevel level, std::string_view target, std::string_view message);

}  // namespace shell
