// Small POSIX helpers the harness builds on: an owned file descriptor and a pipe a child reports
// a line through (the X server's display number, the bus address).
#pragma once

#include <chrono>
#include <string>
#include <utility>

#include "result.h"

namespace e2e {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  void reset();

 private:
  int fd_ = -1;
};

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

// Both ends close on exec; a spawn passes one on explicitly.
Result<Pipe> make_pipe();

// Reads up to the first newline (without it). Fails on end of file or when the timeout passes.
Result<std::string> read_line(const UniqueFd& fd, std::chrono::milliseconds timeout);

// strerror for errno values, thread-safe.
std::string errno_text(int error_number);

}  // namespace e2e
