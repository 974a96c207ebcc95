// The signals by which the session or the user ends a process from outside: SIGTERM (logging
// out, shutting down), SIGINT (Ctrl+C in a terminal) and SIGHUP (its terminal closed).
#pragma once

#include <array>
#include <functional>

#include "shell/linux/gobject_ptr.h"

namespace shell::gtk {

// While it lives, each of those signals calls `on_signal` with the signal's name on the default
// main context's loop instead of ending the process. GLib's own handler only wakes the loop, so
// nothing runs inside the signal itself. Once it is gone the signals end the process again, so a
// second signal still ends an exit that got stuck.
class EndSignals {
 public:
  explicit EndSignals(std::function<void(const char* name)> on_signal);
  EndSignals(const EndSignals&) = delete;
  EndSignals& operator=(const EndSignals&) = delete;

 private:
  struct Watch {
    EndSignals* owner = nullptr;
    const char* name = "";
    GSourcePtr source;
  };
  std::function<void(const char*)> on_signal_;
  std::array<Watch, 3> watches_;
};

}  // namespace shell::gtk
