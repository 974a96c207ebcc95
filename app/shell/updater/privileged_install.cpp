/*
 * Runs the copy and verification of a package inside a work folder that is cleaned up however the
 * run ends. WorkFolder::create sweeps the folders of ended runs, makes and locks a new one, and
 * arms a signal handler with its paths; the destructor disarms the handler and deletes the folder.
 * take_verified_copy then fills that folder's copy and checks it from disk. The handler shares
 * global path buffers with WorkFolder, so they change only while signals are blocked, and one
 * process can have one work folder at a time.
 */
#include "privileged_install.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace shell::updater {
namespace {

namespace fs = std::filesystem;

// An ar archive whose first member is debian-binary starts with these 21 bytes: 8 for the ar
// signature with its newline, 13 for the member name.
constexpr std::string_view kDebMagic = "!<arch>\ndebian-binary";
// Shared by take_verified_copy and the path armed for the signal handler. If the two differed, the
// handler's unlink would miss the copy and its rmdir would fail on a folder that is not empty.
constexpr const char* kCopyName = "package.deb";
// make_private_dir names folders with this and the sweep finds them by it, so both have to use the
// same prefix.
constexpr std::string_view kWorkPrefix = "install-";

// What the signal handler removes: the work folder and the copy in it. Written only while every
// signal is blocked, read only by the handler.
char g_work_dir[PATH_MAX];
// Plain arrays filled in advance, because a signal handler may not allocate memory or build path
// objects.
char g_work_copy[PATH_MAX];
volatile std::sig_atomic_t g_work_armed = 0;

// Every signal whose default action ends the process and that a handler can catch.
constexpr std::array kEndingSignals = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ,
    SIGVTALRM, SIGPROF, SIGABRT, SIGBUS,  SIGFPE,  SIGILL,  SIGSEGV, SIGSYS,  SIGTRAP};

// Calls only functions that POSIX allows in a signal handler. The copy goes first, since rmdir
// removes only an empty folder.
extern "C" void remove_work_and_end(int signal) {
  if (g_work_armed) {
    unlink(g_work_copy);
    rmdir(g_work_dir);
  }
  // The handler ran once (SA_RESETHAND): the signal, raised again, ends the process as it would
  // have, once the handler returns.
  raise(signal);
}

void catch_ending_signals() {
  struct sigaction action {};
  action.sa_handler = remove_work_and_end;
  action.sa_flags = SA_RESETHAND;
  // With every signal masked during the handler, a second ending signal cannot cut the removal
  // short.
  sigfillset(&action.sa_mask);
  for (const int signal : kEndingSignals) {
    struct sigaction old {};
    // A signal the caller chose to ignore (nohup) stays ignored.
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
}

// Holds every signal back while the handler's paths change.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    // The former mask is saved and put back, rather than everything being unblocked, so signals
    // the caller had blocked stay blocked. A signal that arrives meanwhile stays pending and is
    // delivered once the mask is restored.
    pthread_sigmask(SIG_BLOCK, &all, &old_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

bool copy_text(char (&target)[PATH_MAX], const std::string& text) {
  // The terminating null needs a place too: with a PATH_MAX of 4096, a text of 4095 bytes fits and
  // one of 4096 is refused. Cutting it short would make the handler act on a different path.
  if (text.size() >= sizeof target) return false;
  std::memcpy(target, text.c_str(), text.size() + 1);
  return true;
}

int lock(int fd, int how) {
  // A signal can interrupt a waiting flock, which is then simply tried again. With LOCK_NB, a lock
  // held elsewhere returns a failure at once.
  int result;
  do {
    result = flock(fd, how);
  } while (result != 0 && errno == EINTR);
  return result;
}

UniqueFd open_folder(const fs::path& path) {
  // A flock lock belongs to the open file, so it lasts until this descriptor is closed. O_CLOEXEC
  // keeps a program started later from inheriting it and holding the lock beyond this run.
  return UniqueFd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Removes the work folders in `parent` whose run has ended: nobody holds their lock.
void sweep_ended_runs(const fs::path& parent) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(parent, ec)) {
    if (!entry.path().filename().string().starts_with(kWorkPrefix)) continue;
    // is_directory follows links, so links are ruled out separately.
    if (!entry.is_directory(ec) || entry.is_symlink(ec)) continue;
    const auto folder = open_folder(entry.path());
    if (folder.get() < 0 || lock(folder.get(), LOCK_EX | LOCK_NB) != 0) continue;  // in use
    // The lock taken above is held until the end of this round, so it covers the removal. An error
    // leaves the folder for a later sweep.
    fs::remove_all(entry.path(), ec);
  }
}

std::string errno_text() {
  return std::strerror(errno);
}

Status write_all(int fd, const char* data, std::size_t size) {
  // Repeats until the whole chunk is stored, as write may accept only part of it.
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
    // The running total includes the chunk just read, so one that would pass the limit is not
    // written at all.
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
  // Name and version must agree with each other: "app_1.2.0_amd64.deb 1.3.0" is refused because
  // the name does not start with "app_1.3.0_".
  if (!name.starts_with(rules.package_name + "_" + version_text + "_") || !name.ends_with(".deb")) {
    return make_error("the signed file is not a package of " + rules.package_name);
  }
  // An equal version is refused as well, so a signed older or identical package cannot be put over
  // the installed one.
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
  if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH))) {
    return make_error(parent.string() + " is not a folder that only its owner can write");
  }
  std::string pattern = (parent / (std::string(kWorkPrefix) + "XXXXXX")).string();
  if (!mkdtemp(pattern.data())) {
    return make_error("cannot make a folder in " + parent.string() + ": " + errno_text());
  }
  return fs::path(pattern);
}

Result<std::unique_ptr<WorkFolder>> WorkFolder::create(const fs::path& parent) {
  // Runs that start together take turns, so none sweeps a folder another has not locked yet.
  const auto parent_lock = open_folder(parent);
  if (parent_lock.get() < 0 || lock(parent_lock.get(), LOCK_EX) != 0) {
    return make_error("cannot lock " + parent.string() + ": " + errno_text());
  }
  sweep_ended_runs(parent);

  // Blocked before the folder exists: a signal between making it and arming the handler would
  // otherwise leave it behind.
  const SignalsBlocked blocked;
  auto made = make_private_dir(parent);
  if (!made) return made.error();
  const auto remove_made = [&] {
    std::error_code ec;
    fs::remove_all(*made, ec);
  };
  auto folder_lock = open_folder(*made);
  if (folder_lock.get() < 0 || lock(folder_lock.get(), LOCK_EX | LOCK_NB) != 0 ||
      !copy_text(g_work_dir, made->string()) ||
      !copy_text(g_work_copy, (*made / kCopyName).string())) {
    // Saved first, because the removal can change errno.
    const auto error = errno_text();
    remove_made();
    return make_error("cannot take " + made->string() + ": " + error);
  }
  // Set only after both paths are complete, since the handler acts on them as soon as it sees this
  // flag.
  g_work_armed = 1;
  catch_ending_signals();
  // release hands the descriptor over, so the lock lasts as long as the WorkFolder. The parent's
  // lock ends on return, when the new folder is already locked. The private constructor rules out
  // make_unique.
  return std::unique_ptr<WorkFolder>(new WorkFolder(*made, folder_lock.release()));
}

WorkFolder::~WorkFolder() {
  // The members are destroyed after this body, so the folder's lock is still held during the
  // removal and another run's sweep passes it by. A signal held back until the end of the body
  // finds the handler disarmed and just ends the process.
  const SignalsBlocked blocked;
  g_work_armed = 0;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

Result<VerifiedPackage> take_verified_copy(int source, std::string_view signature,
                                           const PublicKey& key, const PackageRules& rules,
                                           const fs::path& dir) {
  const auto copy = dir / kCopyName;
  auto taken = [&]() -> Result<VerifiedPackage> {
    // O_EXCL makes this fail when the name already exists, so the bytes go only into a file
    // created here.
    UniqueFd target(open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (target.get() < 0) return make_error("cannot make the copy: " + errno_text());
    if (auto copied = copy_bounded(source, target.get(), rules.max_bytes); !copied) {
      return copied.error();
    }
    if (auto closed = target.close(); !closed) return closed.error();
    return verify_copy(copy, signature, key, rules);
  }();
  if (!taken) {
    std::error_code ec;
    fs::remove(copy, ec);
  }
  return taken;
}

}  // namespace shell::updater
