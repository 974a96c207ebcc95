/*
 * Gives file descriptors an owner that closes them, and reads one line from a descriptor under a
 * deadline. make_pipe hands both ends to UniqueFd objects, and read_line alternates between
 * polling and reading a single byte. Failed system calls come back as Error values carrying the
 * errno text.
 */
#include "posix.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace e2e {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this check, moving an object onto itself would close the descriptor it is meant to
  // keep.
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string errno_text(int error_number) {
  char buffer[256] = {};
  // This is the GNU strerror_r, which may return a static string and leave the buffer untouched,
  // so the returned pointer is what counts.
  return ::strerror_r(error_number, buffer, sizeof buffer);
}

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error{"pipe2: " + errno_text(errno)};
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

Result<std::string> read_line(const UniqueFd& fd, std::chrono::milliseconds timeout) {
  // The deadline is fixed once, so a writer that trickles bytes cannot extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string line;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Error{"timed out waiting for a line, got '" + line + "'"};
    pollfd watched{.fd = fd.get(), .events = POLLIN, .revents = 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Error{"poll: " + errno_text(errno)};
    if (ready == 0) continue;
    char c = 0;
    // Reading byte by byte leaves whatever follows the newline in the pipe for a later read.
    const ssize_t got = ::read(fd.get(), &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Error{"read: " + errno_text(errno)};
    if (got == 0) return Error{"the writer closed the pipe before a full line, got '" + line + "'"};
    if (c == '\n') return line;
    line += c;
  }
}

}  // namespace e2e
