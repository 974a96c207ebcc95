#include "x11_desktop.h"

// Before Xlib, whose Status macro would break the shell's Status.
#include "shell/core/global_shortcut.h"

#include <X11/XKBlib.h>
#include <gdk/gdkx.h>

#include <array>
#include <optional>

namespace shell::gtk::x11 {
namespace {

Display* x_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return GDK_DISPLAY_XDISPLAY(display);
}

// The modifier mask a key with this keysym sets (Num Lock is usually Mod2), or 0.
unsigned mask_of(Display* x, KeySym keysym) {
  const KeyCode code = XKeysymToKeycode(x, keysym);
  if (code == 0) return 0;
  XModifierKeymap* map = XGetModifierMapping(x);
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

struct Watch {
  std::function<void(const KeyGrab&, bool)> on_key;
  std::function<std::vector<KeyGrab>()> grabs;
  std::optional<KeyGrab> held;
};

std::optional<KeyGrab> match(const Watch& watch, const XKeyEvent& key) {
  constexpr unsigned kChordMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
  for (const auto& grab : watch.grabs()) {
    if (grab.keycode == key.keycode && (key.state & kChordMask) == grab.modifiers) return grab;
  }
  return std::nullopt;
}

// Without detectable auto-repeat the server sends a release right before each repeated press,
// with the same time stamp.
bool is_repeat_release(Display* x, const XKeyEvent& release) {
  if (!XPending(x)) return false;
  XEvent next;
  XPeekEvent(x, &next);
  return next.type == KeyPress && next.xkey.keycode == release.keycode &&
         next.xkey.time == release.time;
}

GdkFilterReturn on_root_event(GdkXEvent* native, GdkEvent*, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  auto* event = static_cast<XEvent*>(native);
  if (event->type == KeyPress) {
    const auto grab = match(*watch, event->xkey);
    if (!grab) return GDK_FILTER_CONTINUE;
    if (!watch->held) {  // a held key repeats its press; report the first one only
      watch->held = grab;
      watch->on_key(*grab, true);
    }
    return GDK_FILTER_REMOVE;
  }
  if (event->type == KeyRelease) {
    // Modifiers may be let go first: the release matches the held key by its code alone.
    if (!watch->held || watch->held->keycode != event->xkey.keycode) return GDK_FILTER_CONTINUE;
    if (is_repeat_release(event->xkey.display, event->xkey)) return GDK_FILTER_REMOVE;
    const auto grab = *watch->held;
    watch->held.reset();
    watch->on_key(grab, false);
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace

bool display_is_x11() {
  return x_display() != nullptr;
}

bool xembed_tray_present() {
  Display* x = x_display();
  if (!x) return false;
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
  return XGetSelectionOwner(x, XInternAtom(x, selection.c_str(), False)) != 0;
}

std::string grab_key(const std::string& keysym_name, unsigned shell_modifiers, KeyGrab& grab) {
  Display* x = x_display();
  if (!x) return "the display is not an X11 display";
  const KeySym keysym = XStringToKeysym(keysym_name.c_str());
  if (keysym == NoSymbol) return "the key " + keysym_name + " is unknown to X11";
  const KeyCode code = XKeysymToKeycode(x, keysym);
  if (code == 0) return "no key of this keyboard produces " + keysym_name;
  grab = {code, x_modifiers(shell_modifiers)};

  GdkDisplay* display = gdk_display_get_default();
  const Window root = DefaultRootWindow(x);
  gdk_x11_display_error_trap_push(display);
  for (const unsigned locks : lock_combinations(x)) {
    XGrabKey(x, code, grab.modifiers | locks, root, False, GrabModeAsync, GrabModeAsync);
  }
  if (gdk_x11_display_error_trap_pop(display) != 0) {
    // Another client holds at least one combination: take back the ones we got.
    ungrab_key(grab);
    return "another program already holds the key";
  }
  return {};
}

void ungrab_key(const KeyGrab& grab) {
  Display* x = x_display();
  if (!x) return;
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  for (const unsigned locks : lock_combinations(x)) {
    XUngrabKey(x, grab.keycode, grab.modifiers | locks, DefaultRootWindow(x));
  }
  gdk_x11_display_error_trap_pop_ignored(display);
}

void watch_grabbed_keys(std::function<void(const KeyGrab&, bool)> on_key,
                        std::function<std::vector<KeyGrab>()> grabs) {
  Display* x = x_display();
  if (!x) return;
  // A held key then repeats its press alone, without a release before each repeat.
  Bool supported = False;
  XkbSetDetectableAutoRepeat(x, True, &supported);
  // Lives as long as the process: the filter stays installed to the end.
  static Watch watch;
  watch.on_key = std::move(on_key);
  watch.grabs = std::move(grabs);
  static bool installed = false;
  if (!installed) gdk_window_add_filter(gdk_get_default_root_window(), on_root_event, &watch);
  installed = true;
}

}  // namespace shell::gtk::x11
