/*
 * Reads whole files under a size cap and saves files so that an interrupted save normally leaves
 * the old content in place. A save first resolves symbolic links, so the link survives and the
 * file behind it changes, then makes the folder and clears out old temporaries. The usual path
 * writes a temporary beside the target and renames it over. Where a rename would split hard links,
 * or the folder refuses new files, the content is written over in place instead. Failures come
 * back as a Status or an empty optional.
 */
#include "shell/os/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "shell/os/posix/unique_fd.h"

namespace shell {
namespace {

// A temporary file older than this is what a killed save left; younger ones may be in use.
constexpr auto kStaleTemporaryAge = std::chrono::seconds(60);
// Bounds the walk in final_target, so links that point at each other end in ELOOP.
constexpr int kMaxLinkHops = 40;

Error system_error(int code) {
  return make_error(std::strerror(code));
}

// write may take only part of the bytes: each pass drops what was taken and offers the rest, and a
// signal's EINTR just tries again.
Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// The file a path names once every symbolic link on the way is followed; a dangling link names
// the file it would create.
Result<std::filesystem::path> final_target(std::filesystem::path path) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    std::error_code ec;
    // The error is left aside on purpose: a missing file is no link, so its path is the answer and
    // a new file can be made there.
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) return path;
    const auto target = std::filesystem::read_symlink(path, ec);
    if (ec) return make_error(ec.message());
    // A relative target counts from the link's own folder: /a/link holding ../b/f becomes
    // /a/../b/f.
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return system_error(ELOOP);
}

std::string temporary_prefix(const std::filesystem::path& file) {
  return file.filename().string() + ".";
}

// mkostemp's names: the prefix and six letters or digits.
bool is_our_temporary(std::string_view name, std::string_view prefix) {
  // For "notes.txt" the prefix is "notes.txt.", 10 bytes, so only names of 16 bytes can match.
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  for (const char c : name.substr(prefix.size())) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

void remove_stale_temporaries(const std::filesystem::path& file) {
  const auto folder = file.parent_path();
  struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
  };
  std::unique_ptr<DIR, CloseDir> dir(::opendir(folder.c_str()));
  if (!dir) return;
  const auto prefix = temporary_prefix(file);
  const auto now = std::chrono::system_clock::now();
  while (const dirent* entry = ::readdir(dir.get())) {
    if (!is_our_temporary(entry->d_name, prefix)) continue;
    struct stat info {};
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // AT_SYMLINK_NOFOLLOW makes a link show as a link, so this leaves links, folders and other
    // users' files alone.
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
    const auto modified = std::chrono::system_clock::from_time_t(info.st_mtime);
    // At 59 seconds a file stays, at 60 it goes; one dated in the future has a negative age and
    // stays.
    if (now - modified >= kStaleTemporaryAge) ::unlinkat(::dirfd(dir.get()), entry->d_name, 0);
  }
}

// Writes `bytes` over the file's own content: keeps its links, but a crash can cut it.
Status rewrite_in_place(const std::filesystem::path& file, std::string_view bytes) {
  // Opened without O_TRUNC, so a failure before the first write leaves the old content whole.
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return system_error(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return system_error(errno);
  if (!S_ISREG(info.st_mode)) return system_error(EINVAL);
  auto written = write_all(fd.get(), bytes);
  // Cuts the old tail only after the write: 100 bytes over a file of 300 leave 200 old ones until
  // here.
  if (written && ::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0) {
    written = system_error(errno);
  }
  if (written && ::fsync(fd.get()) != 0) written = system_error(errno);
  // Closes in every case, but reports its error only when no earlier step failed, so the first
  // reason is kept.
  if (auto closed = fd.close(); written && !closed) written = closed;
  return written;
}

Status replace_by_rename(const std::filesystem::path& file, std::string_view bytes, mode_t mode) {
  // The temporary shares the target's folder because rename cannot cross file systems. mkostemp
  // fills in the X's within this string, which then holds the real name.
  std::string temp = (file.parent_path() / (temporary_prefix(file) + "XXXXXX")).string();
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return system_error(errno);
  auto written = write_all(fd.get(), bytes);
  // mkostemp creates the file as 0600; fchmod sets the wanted bits exactly, without the umask.
  if (written && ::fchmod(fd.get(), mode) != 0) written = system_error(errno);
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // empty or partial file.
  if (written && ::fsync(fd.get()) != 0) written = system_error(errno);
  if (auto closed = fd.close(); written && !closed) written = closed;
  if (written && ::rename(temp.c_str(), file.c_str()) != 0) written = system_error(errno);
  if (!written) ::unlink(temp.c_str());
  return written;
}

}  // namespace

std::optional<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // Non-blocking, so a FIFO or a device in the file's place cannot hold the caller up.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) return std::nullopt;

  std::string text;
  char buffer[16384];
  while (true) {
    const auto got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) return text;
    // The size check above can be outdated by now, so the cap is applied again to what was really
    // read.
    if (text.size() + static_cast<std::size_t>(got) > max_bytes) return std::nullopt;  // grew
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

Status replace_file(const std::filesystem::path& path, std::string_view bytes,
                    unsigned new_file_mode) {
  const auto target = final_target(path);
  if (!target) return target.error();
  const auto& file = *target;
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return make_error(ec.message());
  remove_stale_temporaries(file);

  mode_t mode = static_cast<mode_t>(new_file_mode);
  struct stat info {};
  const bool exists = ::lstat(file.c_str(), &info) == 0;
  if (exists) {
    if (!S_ISREG(info.st_mode)) return make_error("not a regular file");
    // An existing file keeps its own permission bits; new_file_mode counts only for a file made
    // here.
    mode = info.st_mode & 07777;
    // A rename would give this name a new file and leave the other hard links with the old
    // content.
    if (info.st_nlink > 1) return rewrite_in_place(file, bytes);
  }
  auto replaced = replace_by_rename(file, bytes, mode);
  // A folder that refuses new files may still hold a file the user may write.
  if (!replaced && exists && ::access(file.parent_path().c_str(), W_OK) != 0 &&
      ::access(file.c_str(), W_OK) == 0) {
    return rewrite_in_place(file, bytes);
  }
  return replaced;
}

}  // namespace shell
