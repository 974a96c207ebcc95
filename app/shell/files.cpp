/*
 * Reads whole files and replaces them atomically. replace_file runs its steps in a chain where the
 * first error is kept, later steps are skipped and the temporary file is removed.
 */
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace shell {
namespace {

Error system_error(int code) {
  return make_error(std::strerror(code));
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      // A signal interrupted the call before anything was written, so the same bytes are tried
      // again.
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    // write may take fewer bytes than asked: if 4 of 10 go out, the loop continues with the other
    // 6.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

Status replace_file(const std::filesystem::path& path, std::string_view bytes,
                    unsigned new_file_mode) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return make_error(ec.message());

  mode_t mode = static_cast<mode_t>(new_file_mode);
  if (struct stat info{}; ::stat(path.c_str(), &info) == 0) mode = info.st_mode & 07777;

  // In the same folder, because rename cannot move a file across file systems.
  std::string temp = (path.parent_path() / (path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return system_error(errno);
  auto written = write_all(fd, bytes);
  // mkostemp creates the file readable by its owner only, so the mode is set before the rename
  // makes it visible.
  if (written && ::fchmod(fd, mode) != 0) written = system_error(errno);
  if (written && ::fsync(fd) != 0) written = system_error(errno);
  // Closes even after a failure, so the descriptor does not leak.
  if (::close(fd) != 0 && written) written = system_error(errno);
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = system_error(errno);
  if (!written) ::unlink(temp.c_str());
  return written;
}

}  // namespace shell
