// Small file helpers the shell and the application share.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/api/result.h"

namespace shell {

inline constexpr std::size_t kDefaultMaxFileBytes = 1024 * 1024;

// The whole file, or none when it is missing, unreadable, not a regular file (a folder, a FIFO,
// a device) or longer than `max_bytes`. Never blocks on what it opens.
std::optional<std::string> read_file(const std::filesystem::path& path,
                                     std::size_t max_bytes = kDefaultMaxFileBytes);

// Replaces the file with `bytes` so that a crash leaves either the old or the new content, never
// a cut one: writes a temporary file beside it, flushes it to disk and renames it over the file.
// A symbolic link is followed and its target replaced in the target's own folder; a file with
// other hard links, or in a folder that refuses new files, is rewritten in place instead, so
// the links and the save survive. Temporary files a killed save left behind are removed.
// Creates missing folders. The file keeps its permissions; a new one gets `new_file_mode`.
Status replace_file(const std::filesystem::path& path, std::string_view bytes,
                    unsigned new_file_mode = 0644);

}  // namespace shell
