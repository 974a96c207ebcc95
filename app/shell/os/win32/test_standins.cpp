// STAND-INS for the Windows build of the unit tests, never part of an application: the operating
// system services that the application's modules link and that have no Windows implementation
// yet (README.md names the real ones). Files go through the standard library, without the
// guarantees of the POSIX version (no flush to disk, no hard-link or symbolic-link care); the
// process list and the updater report that they are missing.
#include <windows.h>

#include <fstream>
#include <iterator>
#include <system_error>

#include "shell/files.h"
#include "shell/process_list.h"
#include "shell/updater.h"

namespace shell {

namespace fs = std::filesystem;

std::optional<std::string> read_file(const fs::path& path, std::size_t max_bytes) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  const auto size = fs::file_size(path, ec);
  if (ec || size > max_bytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad() || bytes.size() > max_bytes) return std::nullopt;
  return bytes;
}

Status replace_file(const fs::path& path, std::string_view bytes, unsigned /*new_file_mode*/) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  auto temp = path;
  temp += ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) return make_error(temp.string() + ": cannot be written");
  }
  fs::rename(temp, path, ec);
  if (ec) {
    auto failed = make_error(path.string() + ": " + ec.message());
    fs::remove(temp, ec);
    return failed;
  }
  return {};
}

Result<std::vector<ProcessEntry>> list_processes() {
  return make_error("the process list is not written for Windows yet");
}

std::uint32_t current_process_id() {
  return GetCurrentProcessId();
}

Result<std::unique_ptr<Updater>> build_updater(UpdaterConfig /*config*/) {
  return make_error("the updater is not written for Windows yet");
}

}  // namespace shell
