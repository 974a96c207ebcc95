// The processes running on the machine, as one snapshot: for each its id, the file name of the
// program it runs and that program's full path. A Windows program run through Wine (or Proton)
// appears as that Windows program, not as the Wine loader that hosts it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/api/result.h"

namespace shell {

struct ProcessEntry {
  std::uint32_t id = 0;
  // The program's file name as the system stores it (bytes, not checked as UTF-8); empty when
  // the process shows none (kernel threads).
  std::string executable;
  // The program's full path: a Unix path, or a Windows path for a Wine program started with one.
  // None when it cannot be read (another user's process).
  std::optional<std::string> image_path;
  // The name is the kernel's short record of the program, which keeps only its first
  // kKernelNameLimit bytes, and had that many: it may be the start of a longer name.
  bool name_may_be_cut = false;
  bool operator==(const ProcessEntry&) const = default;
};

// The kernel keeps a program's name in at most this many bytes.
inline constexpr std::size_t kKernelNameLimit = 15;

// Every process visible to this user, by increasing id; an error when the list cannot be read.
Result<std::vector<ProcessEntry>> list_processes();

std::uint32_t current_process_id();

// What the system shows of one process, as `list_processes` reads it.
// The last three are read only when needed, and give none when they cannot be read.
struct ProcessFacts {
  std::optional<std::string> exe_link;  // where its executable link points, if readable
  std::function<std::optional<std::string>()> first_argument;  // its command line's first word
  std::function<std::optional<std::string>()> working_folder;
  std::function<std::optional<std::string>()> kernel_name;  // the name in the kernel's record
};

// The entry for a process from what the system shows of it. A native program is named by its
// executable link; a Wine loader's process by its first argument: a Windows path
// ("Z:\…\game.exe"), an absolute Unix path, or a path relative to the working folder. A process
// whose link cannot be read (another user's) gets the kernel's record of its name and no path:
// its first argument is whatever its owner chose to write there.
ProcessEntry describe_process(std::uint32_t id, const ProcessFacts& facts);

// The program name of a process's status line in /proc/PID/stat ("42 (name) S …"): the text
// between the first "(" and the last ")", since the name may hold both. None for other text, and
// for a process that has ended but is still listed (state Z or X) until its parent collects it.
std::optional<std::string> kernel_name_of_stat(std::string_view stat);

// True for the file names of Wine's program loaders ("wine64", "wine64-preloader", …).
bool is_wine_loader(std::string_view file_name);

}  // namespace shell
