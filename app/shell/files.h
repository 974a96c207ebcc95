// Small file helpers the shell and the application share.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace shell {

// The whole file, or none when it is missing or unreadable.
std::optional<std::string> read_file(const std::filesystem::path& path);

// Replaces the file with `bytes` so that a crash leaves either the old or the new content, never
// a cut one: writes a temporary file beside it, flushes it to disk and renames it over the file.
// Creates missing folders. The file keeps its permissions; a new one gets `new_file_mode`.
Status replace_file(const std::filesystem::path& path, std::string_view bytes,
                    unsigned new_file_mode = 0644);

}  // namespace shell
