/*
 * Copies a package from an open descriptor into a file of its own and accepts it only if that file
 * passes the signature, name, version and format checks. take_verified_copy drives the work:
 * copy_bounded writes the bytes under a size limit, then verify_copy reads them back from disk, so
 * the bytes that are judged are the ones that were stored. make_private_dir makes a folder fit to
 * hold the copy, which the caller passes in as dir. Failures travel up as Result or Status values.
 */
#include "shell/updater/posix/privileged_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "shell/os/posix/unique_fd.h"

namespace shell::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDebMagic = "!<arch>\ndebian-binary";

std::string errno_text() {
  return std::strerror(errno);
}

Status write_all(int fd, const char* data, std::size_t size) {
  // write may take fewer bytes than offered, so pointer and size move on by what was taken: with
  // 65536 offered and 40000 taken, 25536 remain for the next round.
  while (size > 0) {
    const auto wrote = write(fd, data, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return make_error("cannot write the copy: " + errno_text());
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return {};
}

Status copy_bounded(int source, int target, std::size_t max_bytes) {
  std::array<char, 64 * 1024> buffer;
  std::size_t total = 0;
  for (;;) {
    const auto got = read(source, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return make_error("cannot read the package: " + errno_text());
    if (got == 0) return {};
    total += static_cast<std::size_t>(got);
    // Tested before the chunk is written, so the target never grows past max_bytes; a package of
    // exactly max_bytes still passes.
    if (total > max_bytes) return make_error("the package is larger than allowed");
    if (auto wrote = write_all(target, buffer.data(), static_cast<std::size_t>(got)); !wrote) {
      return wrote;
    }
  }
}

// The digest and the first bytes of the file, read back from where only we can write.
struct ReadBack {
  Digest digest;
  std::string head;
};

Result<ReadBack> read_back(const fs::path& path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return make_error("cannot read the copy: " + errno_text());
  Hasher hasher;
  ReadBack back;
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    const auto got = read(fd.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return make_error("cannot read the copy: " + errno_text());
    if (got == 0) break;
    // One read may return less than the 21 bytes of the magic, so the head is gathered across
    // reads: 10 bytes first, then at most 11 more.
    if (back.head.size() < kDebMagic.size()) {
      back.head.append(buffer.data(), std::min(static_cast<std::size_t>(got),
                                               kDebMagic.size() - back.head.size()));
    }
    hasher.update(buffer.data(), static_cast<std::size_t>(got));
  }
  back.digest = hasher.finish();
  return back;
}

// The trusted comment is "<file name> <version>"; both are covered by the signature.
Result<std::string> signed_version(const std::string& comment, const PackageRules& rules) {
  const auto space = comment.find(' ');
  if (space == std::string::npos) return make_error("the signature names no package");
  const auto name = comment.substr(0, space), version_text = comment.substr(space + 1);
  const auto version = parse_version(version_text);
  if (!version) return make_error("the signature names no version");
  // For package_name "app", the comment "app_1.2.0_amd64.deb 1.2.0" passes. The underscore after
  // the version matters: "app_1.2.0-rc1_amd64.deb 1.2.0" would match without it.
  if (!name.starts_with(rules.package_name + "_" + version_text + "_") || !name.ends_with(".deb")) {
    return make_error("the signed file is not a package of " + rules.package_name);
  }
  if (compare(*version, rules.installed) != std::strong_ordering::greater) {
    return make_error("version " + version_text + " is not newer than the installed one");
  }
  return version_text;
}

Result<VerifiedPackage> verify_copy(const fs::path& copy, std::string_view signature_text,
                                    const PublicKey& key, const PackageRules& rules) {
  auto signature = parse_signature(signature_text);
  if (!signature) return signature.error();
  auto back = read_back(copy);
  if (!back) return back.error();
  // This has to come before signed_version, which relies on the trusted comment and may only see
  // one that the key has vouched for.
  if (auto verified = verify(key, *signature, back->digest); !verified) return verified.error();
  auto version = signed_version(signature->trusted_comment, rules);
  if (!version) return version.error();
  if (back->head != kDebMagic) return make_error("the package is not a Debian package");
  return VerifiedPackage{copy, *version};
}

}  // namespace

Result<fs::path> make_private_dir(const fs::path& parent) {
  struct stat info {};
  if (lstat(parent.c_str(), &info) != 0) {
    return make_error("cannot use " + parent.string() + ": " + errno_text());
  }
  // lstat does not follow links, so a symbolic link fails S_ISDIR even when it points to a good
  // folder. Mode 0755 passes, 0775 does not.
  if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH))) {
    return make_error(parent.string() + " is not a folder that only its owner can write");
  }
  std::string pattern = (parent / "install-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    return make_error("cannot make a folder in " + parent.string() + ": " + errno_text());
  }
  return fs::path(pattern);
}

Result<VerifiedPackage> take_verified_copy(int source, std::string_view signature,
                                           const PublicKey& key, const PackageRules& rules,
                                           const fs::path& dir) {
  const auto copy = dir / "package.deb";
  auto taken = [&]() -> Result<VerifiedPackage> {
    UniqueFd target(open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (target.get() < 0) return make_error("cannot make the copy: " + errno_text());
    if (auto copied = copy_bounded(source, target.get(), rules.max_bytes); !copied) {
      return copied.error();
    }
    // Closed by hand before verification because some file systems report a failed write only at
    // close.
    if (auto closed = target.close(); !closed) return closed.error();
    return verify_copy(copy, signature, key, rules);
  }();
  // The lambda gathers every failure after the path is chosen into one result, so this single
  // cleanup serves them all. Its own error is dropped to keep the first one.
  if (!taken) {
    std::error_code ec;
    fs::remove(copy, ec);
  }
  return taken;
}

}  // namespace shell::updater
