// Notes the moment each process's first top-level window is taken on by the window manager (it
// enters _NET_CLIENT_LIST, which happens when the program maps it), by watching the root window's
// property changes on a thread of its own: no polling, the same measure for every program.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

struct _XDisplay;

namespace bench {

class WindowWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // `display` and `xauthority` name the X server to watch; null when it cannot be opened.
  static std::unique_ptr<WindowWatch> start(const std::string& display,
                                            const std::string& xauthority);
  ~WindowWatch();

  // When a window with _NET_WM_PID `pid` was first listed, waiting up to `timeout` for it.
  std::optional<Clock::time_point> shown_at(pid_t pid, std::chrono::milliseconds timeout);

 private:
  WindowWatch(_XDisplay* display, int wake_fd_read, int wake_fd_write);
  void run();
  void scan_clients();

  _XDisplay* display_;
  int wake_read_, wake_write_;
  unsigned long client_list_atom_ = 0, pid_atom_ = 0;
  std::set<unsigned long> seen_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::map<pid_t, Clock::time_point> first_shown_;
  std::thread thread_;
};

}  // namespace bench
