#include "x11_shortcuts.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/api/log.h"
#include "shell/linux/desktop_shortcuts.h"
#include "shell/linux/gobject_ptr.h"
#include "shell/linux/main_thread.h"

// After the shell's headers: Xlib's macros (Status, None, Bool...) would break their names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status

namespace shell::gtk {
namespace {

struct KeyGrab {
  KeyCode keycode = 0;
  unsigned modifiers = 0;  // X modifier mask, lock modifiers excluded
};

// The modifier mask a key with this keysym sets (Num Lock is usually Mod2), or 0.
unsigned mask_of(Display* x, KeySym keysym) {
  const KeyCode code = XKeysymToKeycode(x, keysym);
  if (code == 0) return 0;
  XModifierKeymap* map = XGetModifierMapping(x);
  if (!map) return 0;
  unsigned mask = 0;
  for (int modifier = 0; modifier < 8 && !mask; ++modifier) {
    for (int i = 0; i < map->max_keypermod; ++i) {
      if (map->modifiermap[modifier * map->max_keypermod + i] == code) {
        mask = 1u << modifier;
        break;
      }
    }
  }
  XFreeModifiermap(map);
  return mask;
}

// Every combination of Caps Lock, Num Lock and Scroll Lock, so that a lock left on does not
// hide the chord.
std::vector<unsigned> lock_combinations(Display* x) {
  const std::array<unsigned, 3> locks{LockMask, mask_of(x, XK_Num_Lock),
                                      mask_of(x, XK_Scroll_Lock)};
  std::vector<unsigned> combinations{0};
  for (const unsigned lock : locks) {
    if (lock == 0) continue;
    const auto before = combinations;
    for (const unsigned combination : before) {
      if (!(combination & lock)) combinations.push_back(combination | lock);
    }
  }
  return combinations;
}

unsigned x_modifiers(unsigned shell_modifiers) {
  unsigned mask = 0;
  if (shell_modifiers & modifier::kShift) mask |= ShiftMask;
  if (shell_modifiers & modifier::kControl) mask |= ControlMask;
  if (shell_modifiers & modifier::kAlt) mask |= Mod1Mask;
  if (shell_modifiers & modifier::kSuper) mask |= Mod4Mask;
  return mask;
}

// Catches the errors of one display's requests while it lives; the errors of every other
// connection (the toolkit's) still go to the handler that was there before. Xlib's handler is
// process-wide, so it is swapped in only for our own requests, on the main thread.
class ErrorTrap {
 public:
  // A trap set while another is active shares its handler.
  explicit ErrorTrap(Display* x)
      : x_(x), outer_(active_), previous_(outer_ ? outer_->previous_ : XSetErrorHandler(on_error)) {
    active_ = this;
  }
  ~ErrorTrap() {
    if (!outer_) XSetErrorHandler(previous_);
    active_ = outer_;
  }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Whether a request sent so far has failed; waits for the server to have handled them all.
  bool failed() {
    XSync(x_, False);
    return failed_;
  }

 private:
  static int on_error(Display* x, XErrorEvent* error) {
    if (active_ && active_->x_ == x) {
      active_->failed_ = true;
      return 0;
    }
    return active_ && active_->previous_ ? active_->previous_(x, error) : 0;
  }

  static inline ErrorTrap* active_ = nullptr;
  Display* x_;
  ErrorTrap* outer_;
  XErrorHandler previous_ = nullptr;
  bool failed_ = false;
};

// Our connection to the display, and the main loop's watch on it.
class KeyConnection {
 public:
  // Called with each key event the connection receives.
  explicit KeyConnection(std::function<void(const XEvent&)> on_key) : on_key_(std::move(on_key)) {}
  ~KeyConnection() {
    source_.reset();
    // Closing the connection releases its grabs.
    if (x_) XCloseDisplay(x_);
  }
  KeyConnection(const KeyConnection&) = delete;
  KeyConnection& operator=(const KeyConnection&) = delete;

  // The open connection, or null and why not.
  Display* open(std::string& problem) {
    if (x_) return x_;
    x_ = XOpenDisplay(nullptr);
    if (!x_) {
      problem = "the X11 display could not be opened";
      return nullptr;
    }
    // A held key then repeats its press alone, without a release before each repeat.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(x_, True, &supported);
    watch();
    return x_;
  }

  Display* display() const { return x_; }

 private:
  struct Source {
    GSource base;
    Display* x;
    KeyConnection* owner;
    GPollFD fd;
  };

  // Events Xlib has already read from the socket (while waiting for a reply, say) wait in its
  // queue, not in the socket: the source looks at both.
  static gboolean prepare(GSource* source, gint* timeout) {
    *timeout = -1;
    return XQLength(reinterpret_cast<Source*>(source)->x) > 0;
  }
  static gboolean check(GSource* source) {
    auto* self = reinterpret_cast<Source*>(source);
    return XQLength(self->x) > 0 || (self->fd.revents & (G_IO_IN | G_IO_HUP | G_IO_ERR));
  }
  static gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
    auto* self = reinterpret_cast<Source*>(source);
    if (!(self->fd.revents & G_IO_IN) && (self->fd.revents & (G_IO_HUP | G_IO_ERR))) {
      // The display went away: stop polling a dead socket rather than spin on it.
      log(LogLevel::Warn, "shell", "the X11 connection of the key grabs was closed");
      return G_SOURCE_REMOVE;
    }
    self->owner->read_events();
    return G_SOURCE_CONTINUE;
  }

  void watch() {
    static GSourceFuncs funcs{prepare, check, dispatch, nullptr, nullptr, nullptr};
    GSource* source = g_source_new(&funcs, sizeof(Source));
    auto* self = reinterpret_cast<Source*>(source);
    self->x = x_;
    self->owner = this;
    self->fd = {ConnectionNumber(x_), G_IO_IN | G_IO_HUP | G_IO_ERR, 0};
    g_source_add_poll(source, &self->fd);
    g_source_set_name(source, "x11 key grabs");
    g_source_attach(source, nullptr);
    source_.reset(source);
  }

  void read_events() {
    while (XPending(x_)) {
      XEvent event;
      XNextEvent(x_, &event);
      if (event.type == KeyPress || event.type == KeyRelease) on_key_(event);
    }
  }

  std::function<void(const XEvent&)> on_key_;
  Display* x_ = nullptr;
  GSourcePtr source_;
};

class X11Shortcuts final : public GlobalShortcuts {
 public:
  X11Shortcuts() : connection_([this](const XEvent& event) { key_event(event); }) {}

  void set_handler(std::function<void(const ShortcutEvent&)> handler) override {
    handler_ = std::move(handler);
  }

  // A key grab is answered by the X server at once.
  void register_chord(const Chord& chord, std::function<void(const Status&)> done) override {
    answer_on_main(std::move(done), grab(chord));
  }

  bool is_registered(const Chord& chord) override {
    return call_on_main([&] {
      for (const auto& [registered, grab] : grabs_) {
        if (registered == chord) return true;
      }
      return false;
    });
  }

  Status unregister_all() override {
    return call_on_main([&]() -> Status {
      for (const auto& [chord, grab] : grabs_) ungrab_key(grab);
      grabs_.clear();
      return {};
    });
  }

 private:
  Status grab(const Chord& chord) {
    return call_on_main([&]() -> Status {
      if (is_registered(chord)) return make_error("the shortcut is registered already");
      const auto keysym = keysym_name(chord.key);
      if (keysym.empty()) return make_error("the key " + chord.key + " has no X11 keysym");
      KeyGrab grab;
      if (auto problem = grab_key(keysym, chord.modifiers, grab); !problem.empty()) {
        return make_error(problem);
      }
      grabs_.emplace_back(chord, grab);
      return {};
    });
  }

  // Grabs the key named by an X keysym ("F8", "a", "XF86AudioPlay") with the modifiers on the
  // root window, for every combination of the lock modifiers. On failure nothing stays grabbed
  // and the text says why.
  std::string grab_key(const std::string& keysym_name, unsigned shell_modifiers, KeyGrab& grab) {
    std::string problem;
    Display* x = connection_.open(problem);
    if (!x) return problem;
    const KeySym keysym = XStringToKeysym(keysym_name.c_str());
    if (keysym == NoSymbol) return "the key " + keysym_name + " is unknown to X11";
    const KeyCode code = XKeysymToKeycode(x, keysym);
    if (code == 0) return "no key of this keyboard produces " + keysym_name;
    grab = {code, x_modifiers(shell_modifiers)};

    const Window root = DefaultRootWindow(x);
    ErrorTrap trap(x);
    for (const unsigned locks : lock_combinations(x)) {
      XGrabKey(x, code, grab.modifiers | locks, root, False, GrabModeAsync, GrabModeAsync);
    }
    if (trap.failed()) {
      // Another client holds at least one combination: take back the ones we got.
      ungrab_key(grab);
      return "another program already holds the key";
    }
    return {};
  }

  void ungrab_key(const KeyGrab& grab) {
    Display* x = connection_.display();
    if (!x) return;
    ErrorTrap trap(x);
    for (const unsigned locks : lock_combinations(x)) {
      XUngrabKey(x, grab.keycode, grab.modifiers | locks, DefaultRootWindow(x));
    }
    trap.failed();
  }

  std::optional<KeyGrab> match(const XKeyEvent& key) const {
    constexpr unsigned kChordMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
    for (const auto& [chord, grab] : grabs_) {
      if (grab.keycode == key.keycode && (key.state & kChordMask) == grab.modifiers) return grab;
    }
    return std::nullopt;
  }

  // Without detectable auto-repeat the server sends a release right before each repeated press,
  // with the same time stamp.
  static bool is_repeat_release(Display* x, const XKeyEvent& release) {
    if (!XPending(x)) return false;
    XEvent next;
    XPeekEvent(x, &next);
    return next.type == KeyPress && next.xkey.keycode == release.keycode &&
           next.xkey.time == release.time;
  }

  void key_event(const XEvent& event) {
    if (event.type == KeyPress) {
      const auto grab = match(event.xkey);
      if (!grab || held_) return;  // a held key repeats its press; report the first one only
      held_ = grab;
      report(*grab, ShortcutEvent::State::Pressed);
      return;
    }
    // Modifiers may be let go first: the release matches the held key by its code alone.
    if (!held_ || held_->keycode != event.xkey.keycode) return;
    if (is_repeat_release(event.xkey.display, event.xkey)) return;
    const KeyGrab grab = *held_;
    held_.reset();
    report(grab, ShortcutEvent::State::Released);
  }

  // To the chord the grab is for, if it is still registered.
  void report(const KeyGrab& grab, ShortcutEvent::State state) const {
    for (const auto& [chord, registered] : grabs_) {
      if (registered.keycode == grab.keycode && registered.modifiers == grab.modifiers) {
        if (handler_) handler_({chord, state});
        return;
      }
    }
  }

  std::function<void(const ShortcutEvent&)> handler_;
  std::vector<std::pair<Chord, KeyGrab>> grabs_;
  std::optional<KeyGrab> held_;
  KeyConnection connection_;
};

}  // namespace

std::unique_ptr<GlobalShortcuts> make_x11_shortcuts() {
  return std::make_unique<X11Shortcuts>();
}

}  // namespace shell::gtk
