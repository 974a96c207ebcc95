/*
 * Builds the process snapshot from /proc. list_processes collects the numeric folder names, sorts
 * them and has read_process make an entry for each. read_process reads the executable link at once
 * and wraps the other reads in functions, which describe_process calls as its choice of name
 * requires. That choice and the parsing of the stat line touch no files themselves, so they work
 * on any facts handed to them. Reads are relative to the open /proc descriptor, which must stay
 * open until the last entry is made.
 */
#include "shell/os/process_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <memory>

#include "shell/os/posix/unique_fd.h"

namespace shell {
namespace {

// The kernel appends this to the link of an executable removed since it started.
constexpr std::string_view kDeletedSuffix = " (deleted)";
// Longer links or first arguments are not paths anyone runs; give up on them.
constexpr std::size_t kMaxText = 1 << 16;

// Text without a separator is returned whole, and text ending in one gives an empty name. The
// result is a view into `path`, so it must not outlive it.
std::string_view file_name_of(std::string_view path, std::string_view separators) {
  const auto cut = path.find_last_of(separators);
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// "C:\…", "C:/…" or a network path "\\server\…".
bool is_windows_path(std::string_view text) {
  // The third character matters: "C:game.exe" has no separator there, so it is not taken for a
  // full path.
  const bool drive = text.size() >= 3 && is_ascii_letter(text[0]) && text[1] == ':' &&
                     (text[2] == '\\' || text[2] == '/');
  return drive || text.starts_with("\\\\");
}

// Calling an empty std::function throws, so a source that was not set counts as one with no
// answer.
std::optional<std::string> ask(const std::function<std::optional<std::string>()>& source) {
  return source ? source() : std::nullopt;
}

// A program named by its first argument. Wine accepts both separators in the file name.
ProcessEntry from_argument(std::uint32_t id, const std::string& argument,
                           const ProcessFacts& facts) {
  // The name is set before the path is worked out, so it stands even when the working folder
  // cannot be read.
  ProcessEntry entry{id, std::string(file_name_of(argument, "/\\")), std::nullopt};
  if (argument.empty()) return entry;
  if (is_windows_path(argument) || argument.starts_with('/')) {
    entry.image_path = argument;
  } else if (const auto folder = ask(facts.working_folder)) {
    // Normalised as text alone, without following links: "/srv/games" and "../bin/a.exe" give
    // "/srv/bin/a.exe".
    entry.image_path = (std::filesystem::path(*folder) / argument).lexically_normal().string();
  }
  return entry;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The link's target, or none with `error` set to the reason.
std::optional<std::string> read_link_at(int dir, const std::string& path, int& error) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t length = ::readlinkat(dir, path.c_str(), buffer.data(), buffer.size());
    if (length < 0) {
      error = errno;
      return std::nullopt;
    }
    // readlinkat cuts a long link without saying so, and a full buffer may hold a cut one. Only a
    // length below the buffer's size proves the link whole; otherwise the buffer doubles, from 256
    // up to 65536 bytes.
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      return buffer;
    }
    if (buffer.size() >= kMaxText) {
      error = ENAMETOOLONG;
      return std::nullopt;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// The command line's text up to its first NUL.
std::optional<std::string> read_first_argument_at(int dir, const std::string& path) {
  const UniqueFd file(::openat(dir, path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::nullopt;
  std::string text;
  std::array<char, 512> chunk{};
  while (text.size() < kMaxText) {
    const ssize_t got = ::read(file.get(), chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    const std::string_view part(chunk.data(), static_cast<std::size_t>(got));
    const auto end = part.find('\0');
    // Without a NUL, `end` is npos and the whole chunk is added, so an argument of 700 bytes can
    // be joined from pieces of 512 and 188.
    text.append(part.substr(0, end));
    if (end != std::string_view::npos) break;
  }
  // An empty command line gives an empty string, not none; describe_process tests for both.
  return text;
}

// The start of a small file: /proc/PID/stat is one line of a few hundred bytes.
std::optional<std::string> read_small_file_at(int dir, const std::string& path) {
  const UniqueFd file(::openat(dir, path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::nullopt;
  std::array<char, 1024> chunk{};
  for (;;) {
    const ssize_t got = ::read(file.get(), chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    return std::string(chunk.data(), static_cast<std::size_t>(got));
  }
}

std::optional<std::uint32_t> parse_id(std::string_view name) {
  std::uint32_t id = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), id);
  // The number must fill the whole name: "123" passes, while "self", "12a" and a value beyond 32
  // bits do not.
  if (error != std::errc() || end != name.data() + name.size() || name.empty()) return std::nullopt;
  return id;
}

// The functions stored in `facts` refer to this call's locals, so they may run only before it
// returns, as describe_process does.
ProcessEntry read_process(int proc, std::uint32_t id) {
  const std::string folder = std::to_string(id) + "/";
  int link_error = 0;
  ProcessFacts facts;
  facts.exe_link = read_link_at(proc, folder + "exe", link_error);
  // Kernel threads and processes that just ended have no link and no command line.
  facts.first_argument = [&]() -> std::optional<std::string> {
    if (!facts.exe_link && link_error == ENOENT) return std::nullopt;
    return read_first_argument_at(proc, folder + "cmdline");
  };
  facts.working_folder = [&]() -> std::optional<std::string> {
    // A separate variable, so that reading this link cannot overwrite link_error, which tells why
    // the executable link failed.
    int error = 0;
    return read_link_at(proc, folder + "cwd", error);
  };
  facts.kernel_name = [&]() -> std::optional<std::string> {
    // Only ENOENT stops here. A link refused for lack of permission goes on, since stat may be
    // readable where the link is not.
    if (!facts.exe_link && link_error == ENOENT) return std::nullopt;
    const auto stat = read_small_file_at(proc, folder + "stat");
    return stat ? kernel_name_of_stat(*stat) : std::nullopt;
  };
  return describe_process(id, facts);
}

}  // namespace

bool is_wine_loader(std::string_view file_name) {
  constexpr std::array<std::string_view, 4> kLoaders{"wine", "wine64", "wine-preloader",
                                                     "wine64-preloader"};
  // Compares whole names, so "wineserver" is not taken for a loader.
  return std::ranges::find(kLoaders, file_name) != kLoaders.end();
}

ProcessEntry describe_process(std::uint32_t id, const ProcessFacts& facts) {
  if (facts.exe_link) {
    std::string_view path = *facts.exe_link;
    // Must come before the loader test: "/usr/bin/wine64 (deleted)" would otherwise not be
    // recognised as "wine64".
    if (path.ends_with(kDeletedSuffix)) path.remove_suffix(kDeletedSuffix.size());
    if (is_wine_loader(file_name_of(path, "/"))) {
      // Wine puts the Windows program's path in the loader's first argument.
      if (const auto argument = ask(facts.first_argument); argument && !argument->empty()) {
        return from_argument(id, *argument, facts);
      }
    }
    // Also reached by a loader whose first argument is missing or empty, which is then listed
    // under its own name.
    return {id, std::string(file_name_of(path, "/")), std::string(path)};
  }
  if (auto name = ask(facts.kernel_name)) {
    // "long-program-name" is recorded as "long-program-na", 15 bytes. A name of exactly 15 bytes
    // looks the same, so it is marked too.
    const bool may_be_cut = name->size() == kKernelNameLimit;
    return {id, std::move(*name), std::nullopt, may_be_cut};
  }
  return {id, {}, std::nullopt};
}

std::optional<std::string> kernel_name_of_stat(std::string_view stat) {
  const auto open = stat.find('(');
  const auto close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return std::nullopt;
  }
  // The state is the first character after the last ")" that is not a space. Text that ends before
  // it still gives its name.
  const auto state = stat.find_first_not_of(' ', close + 1);
  if (state != std::string_view::npos && (stat[state] == 'Z' || stat[state] == 'X')) {
    return std::nullopt;
  }
  // In "7 (a (b)) S 1" the brackets are at 2 and 8, so 5 bytes from 3 give "a (b)".
  return std::string(stat.substr(open + 1, close - open - 1));
}

Result<std::vector<ProcessEntry>> list_processes() {
  const std::unique_ptr<DIR, DirCloser> dir(::opendir("/proc"));
  if (!dir) return make_error("cannot read /proc");
  std::vector<std::uint32_t> ids;
  while (const dirent* item = ::readdir(dir.get())) {
    if (const auto id = parse_id(item->d_name)) ids.push_back(*id);
  }
  // readdir promises no order, so the increasing ids come from this sort.
  std::ranges::sort(ids);
  std::vector<ProcessEntry> processes;
  processes.reserve(ids.size());
  // A process may end after its id was collected; its reads then fail and it stays in the list
  // with an empty name and no path.
  for (const auto id : ids) processes.push_back(read_process(::dirfd(dir.get()), id));
  return processes;
}

std::uint32_t current_process_id() {
  return static_cast<std::uint32_t>(::getpid());
}

}  // namespace shell
