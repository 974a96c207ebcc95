// What the log needs of the system: a file opened for appending that no started program inherits,
// and the local time of a record's stamp.
#pragma once

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>

#include "shell/api/result.h"

namespace shell::os {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Opens (or creates) the file for appending, closed on exec; the error names the path and why.
Result<FilePtr> open_for_append(const std::filesystem::path& path);

// The calendar time of `when` in the local time zone; safe to call from any thread.
std::tm local_time(std::time_t when);

}  // namespace shell::os
