// A connection to a session's X display that looks at top-level windows and acts on them the way
// a pager or a user would: through the window manager and through synthetic input (XTest).
// Xlib stays inside x11.cpp so its macros (None, Bool, Status...) never reach test code.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "image.h"
#include "result.h"

struct _XDisplay;

namespace e2e {

class Session;

using WindowId = unsigned long;   // an X Window
using KeySymbol = unsigned long;  // an X KeySym: use the XK_ names of <X11/keysym.h>

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Rect& rect);

// Whether any pixel of `area` (clipped to the image) has exactly `colour`.
bool contains_colour(const Image& shot, const Rect& area, std::uint32_t colour);

// Top-level windows are matched on every field that is set; the title must match exactly.
struct WindowMatch {
  std::optional<pid_t> pid;
  std::optional<std::string> title;
};

enum class Modifier : unsigned { none = 0, shift = 1, control = 2, alt = 4, super = 8 };
constexpr Modifier operator|(Modifier a, Modifier b) {
  return static_cast<Modifier>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool has(Modifier set, Modifier one) {
  return (static_cast<unsigned>(set) & static_cast<unsigned>(one)) != 0;
}

class Display {
 public:
  static Result<Display> open(const Session& session);
  // `cookie` is the MIT-MAGIC-COOKIE-1 the server admits; empty for none.
  static Result<Display> open(const std::string& name, const std::string& cookie);

  // True once a window manager announces itself (_NET_SUPPORTING_WM_CHECK).
  bool window_manager_ready();

  // Managed top-level windows (_NET_CLIENT_LIST); needs the window manager.
  std::vector<WindowId> client_windows();
  std::vector<WindowId> find_windows(const WindowMatch& match);
  std::optional<WindowId> wait_for_window(const WindowMatch& match,
                                          std::chrono::milliseconds timeout);
  std::optional<WindowId> wait_for_window(pid_t pid, std::chrono::milliseconds timeout);
  std::optional<WindowId> wait_for_window(std::string_view title,
                                          std::chrono::milliseconds timeout);

  // Reading a window that has gone away gives the empty answer, never an abort.
  std::optional<pid_t> pid_of(WindowId window);  // _NET_WM_PID
  std::string title(WindowId window);            // _NET_WM_NAME, else WM_NAME
  std::string class_instance(WindowId window);   // WM_CLASS's first part, the instance name
  bool is_viewable(WindowId window);
  std::optional<Rect> geometry(WindowId window);  // the client area, in root coordinates
  std::set<std::string> net_wm_state(WindowId window);
  bool is_iconic(WindowId window);  // WM_STATE
  std::optional<WindowId> active_window();

  // Requests to the window manager, as a pager sends them. True when the X server accepted
  // them; whether the window manager complied is for the caller to wait for.
  bool request_close(WindowId window);
  bool iconify(WindowId window);
  bool activate(WindowId window);
  bool toggle_maximize(WindowId window);
  // A plain window of the test's own, mapped at the rectangle (root coordinates): something else
  // for the window manager to give the focus to. Destroyed with the display connection.
  std::optional<WindowId> open_window(const Rect& rect);
  // Places the client area at (x, y) in root coordinates, the frame around it.
  bool move_resize(WindowId window, int x, int y, int width, int height);

  // Synthetic input at coordinates relative to the window's client area. Like a real pointer, it
  // lands on whatever is on top there.
  bool click(WindowId window, int x, int y, unsigned button = 1);
  bool double_click(WindowId window, int x, int y, unsigned button = 1);
  // The parts of a drag: the pointer to a point of the screen (root coordinates), and a button
  // pressed or released wherever the pointer is.
  bool move_pointer(int root_x, int root_y);
  bool move_pointer(WindowId window, int x, int y);  // a point of the window's client area
  bool press_button(unsigned button = 1);
  bool release_button(unsigned button = 1);
  // Presses and releases the key of `keysym` with `modifiers` held; it goes to the focused window.
  // Symbols on a shifted level (XK_A, XK_exclam) need Modifier::shift.
  bool key(KeySymbol keysym, Modifier modifiers = Modifier::none);
  // One half of a key stroke, for holding a key down (the server then auto-repeats it).
  bool key_down(KeySymbol keysym);
  bool key_up(KeySymbol keysym);
  // Takes the key, with any modifiers, for this connection as a global shortcut would.
  bool grab_key(KeySymbol keysym);

  // What the screen shows in the window's area (windows on top of it included). Read from the
  // root window when the window itself cannot be read (partly off screen), cropped to what shows.
  Result<Image> screenshot(WindowId window);

 private:
  struct Closer {
    void operator()(_XDisplay* display) const;
  };
  explicit Display(_XDisplay* display);

  _XDisplay* raw() const { return display_.get(); }
  unsigned long atom(const std::string& name);
  std::vector<unsigned long> property_longs(WindowId window, const std::string& name,
                                            unsigned long type);
  std::optional<std::string> utf8_title(WindowId window);
  bool send_to_root(WindowId window, const std::string& message, const long (&data)[5]);
  bool toggle_wm_states(WindowId window, const std::string& first, const std::string& second);

  std::unique_ptr<_XDisplay, Closer> display_;
  std::unordered_map<std::string, unsigned long> atoms_;
};

}  // namespace e2e
