// The browser keys of a web view (WebViewConfig::reload_keys, user_zoom): which key, and which
// turn of the wheel with Ctrl held, does what. The backend names the keys and runs the actions.
#pragma once

#include <optional>

namespace shell {

// The keys that mean something here; the backend maps its key values onto them.
enum class BrowserKey {
  F5,
  R,  // r or R
  Plus,
  Equal,  // the unshifted plus key of many layouts
  KeypadAdd,
  Minus,
  KeypadSubtract,
  Zero,
  KeypadZero,
  Other,
};

// The modifiers held with a key or a turn of the wheel; `other`: any the desktop counts beyond
// Ctrl and Shift (Alt, Super...), never the locks.
struct KeyModifiers {
  bool control = false;
  bool shift = false;
  bool other = false;
};

enum class BrowserAction { Reload, ReloadBypassingCache, ZoomIn, ZoomOut, ResetZoom };

// F5 (with Ctrl or Shift or both) and Ctrl+R reload, bypassing the cache with Shift; Ctrl with
// plus, minus or 0 zooms (Shift allowed: plus is shifted on many layouts). None for any other
// key, which goes to the page.
std::optional<BrowserAction> browser_key_action(BrowserKey key, KeyModifiers modifiers,
                                                bool reload_keys, bool user_zoom);

// Whether the wheel zooms the page instead of scrolling it: Ctrl alone.
bool wheel_zooms(KeyModifiers modifiers, bool user_zoom);

// A touchpad's scrolling with Ctrl held: its small deltas add up to one zoom step, as a wheel's
// notch (1 unit) does at once.
class ZoomScroll {
 public:
  // +1 to zoom in (scrolling up), -1 to zoom out, 0 while short of a step.
  int scrolled(double delta_y);

 private:
  double pending_ = 0;
};

}  // namespace shell
