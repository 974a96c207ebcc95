/*
 * Records when each process first gets a window onto the root window's client list, and lets
 * callers wait for that moment. The constructor takes a baseline scan, then a thread sleeps in
 * poll and rescans whenever the list property changes. Times pass to callers through a map guarded
 * by a mutex, with a condition variable to wake them. The destructor ends the thread through a
 * pipe before the display is closed.
 */
#include "window_watch.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace bench {
namespace {

// Windows vanish between listing and reading them; such errors are expected and ignored.
int ignore_x_error(Display*, XErrorEvent*) {
  return 0;
}

std::vector<unsigned long> window_property(Display* display, Window window, Atom property,
                                           Atom type) {
  Atom actual_type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actual_type, &format,
                         &count, &after, &data) == Success &&
      data && format == 32) {
    // Xlib hands back format 32 items as C longs, even where a long has 64 bits.
    const auto* longs = reinterpret_cast<const unsigned long*>(data);
    values.assign(longs, longs + count);
  }
  if (data) XFree(data);
  return values;
}

}  // namespace

std::unique_ptr<WindowWatch> WindowWatch::start(const std::string& display_name,
                                                const std::string& xauthority) {
  // Xlib reads this variable while connecting, so it has to be set before XOpenDisplay.
  setenv("XAUTHORITY", xauthority.c_str(), 1);
  auto* display = XOpenDisplay(display_name.c_str());
  if (!display) return nullptr;
  int wake[2];
  if (pipe(wake) != 0) {
    XCloseDisplay(display);
    return nullptr;
  }
  // The thread starts only after the constructor's scan, so the two never use the display at once.
  std::unique_ptr<WindowWatch> watch(new WindowWatch(display, wake[0], wake[1]));
  watch->thread_ = std::thread([raw = watch.get()] { raw->run(); });
  return watch;
}

WindowWatch::WindowWatch(_XDisplay* display, int wake_fd_read, int wake_fd_write)
    : display_(display), wake_read_(wake_fd_read), wake_write_(wake_fd_write) {
  XSetErrorHandler(ignore_x_error);
  client_list_atom_ = XInternAtom(display_, "_NET_CLIENT_LIST", False);
  pid_atom_ = XInternAtom(display_, "_NET_WM_PID", False);
  // Selected before the first scan, so a change during that scan is queued and not lost.
  XSelectInput(display_, DefaultRootWindow(display_), PropertyChangeMask);
  XSync(display_, False);
  scan_clients();  // what is listed already is not news
  first_shown_.clear();
}

WindowWatch::~WindowWatch() {
  const char stop = 1;
  (void)!write(wake_write_, &stop, 1);
  if (thread_.joinable()) thread_.join();
  close(wake_read_);
  close(wake_write_);
  XCloseDisplay(display_);
}

void WindowWatch::run() {
  pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_read_, POLLIN, 0}};
  for (;;) {
    // Replies read during a scan can bring events into Xlib's own queue, where poll cannot see
    // them, so it is emptied before sleeping.
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == PropertyNotify && event.xproperty.atom == client_list_atom_) {
        scan_clients();
      }
    }
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
  }
}

void WindowWatch::scan_clients() {
  const auto now = Clock::now();
  const auto root = DefaultRootWindow(display_);
  // X reuses window ids once their client has gone: only what is listed now counts as seen.
  const auto listed = window_property(display_, root, client_list_atom_, XA_WINDOW);
  std::set<unsigned long> previous;
  // With A and B seen and B and C now listed, only C is new; A counts as new if it returns.
  previous.swap(seen_);
  seen_.insert(listed.begin(), listed.end());
  for (auto window : listed) {
    if (previous.contains(window)) continue;
    const auto pid = window_property(display_, window, pid_atom_, XA_CARDINAL);
    if (pid.empty()) continue;
    std::lock_guard guard(lock_);
    // A process's later windows leave its first time unchanged.
    first_shown_.try_emplace(static_cast<pid_t>(pid.front()), now);
  }
  changed_.notify_all();
}

std::optional<WindowWatch::Clock::time_point> WindowWatch::shown_at(
    pid_t pid, std::chrono::milliseconds timeout) {
  std::unique_lock guard(lock_);
  std::optional<Clock::time_point> found;
  // The condition is checked before waiting, so a window already recorded returns at once; a
  // timeout gives nullopt.
  changed_.wait_for(guard, timeout, [&] {
    const auto it = first_shown_.find(pid);
    if (it != first_shown_.end()) found = it->second;
    return found.has_value();
  });
  return found;
}

}  // namespace bench
