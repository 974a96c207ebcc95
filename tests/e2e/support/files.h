// Reading what the app and the helpers write: logs, settings, captured output.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>

namespace e2e {

// The whole file; empty when it is missing or unreadable.
std::string read_file(const std::filesystem::path& path);

// The first complete line (ended by a newline) in which `pattern` is found, waiting for the file
// to appear and grow; nullopt after `timeout`. A line still being written is not looked at.
std::optional<std::string> wait_for_file_line(const std::filesystem::path& path,
                                              const std::regex& pattern,
                                              std::chrono::milliseconds timeout);

}  // namespace e2e
