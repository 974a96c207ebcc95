#include "shell/core/browser_keys.h"

#include <cmath>

namespace shell {
namespace {

// Ctrl, with or without Shift, and nothing else.
bool control_only(KeyModifiers modifiers) {
  return modifiers.control && !modifiers.other;
}

std::optional<BrowserAction> zoom_action(BrowserKey key) {
  switch (key) {
    case BrowserKey::Plus:
    case BrowserKey::Equal:
    case BrowserKey::KeypadAdd:
      return BrowserAction::ZoomIn;
    case BrowserKey::Minus:
    case BrowserKey::KeypadSubtract:
      return BrowserAction::ZoomOut;
    case BrowserKey::Zero:
    case BrowserKey::KeypadZero:
      return BrowserAction::ResetZoom;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<BrowserAction> browser_key_action(BrowserKey key, KeyModifiers modifiers,
                                                bool reload_keys, bool user_zoom) {
  if (reload_keys) {
    const bool f5 = key == BrowserKey::F5 && !modifiers.other;
    const bool ctrl_r = key == BrowserKey::R && control_only(modifiers);
    if (f5 || ctrl_r) {
      return modifiers.shift ? BrowserAction::ReloadBypassingCache : BrowserAction::Reload;
    }
  }
  if (!user_zoom || !control_only(modifiers)) return std::nullopt;
  return zoom_action(key);
}

bool wheel_zooms(KeyModifiers modifiers, bool user_zoom) {
  return user_zoom && modifiers.control && !modifiers.shift && !modifiers.other;
}

int ZoomScroll::scrolled(double delta_y) {
  pending_ += delta_y;
  if (std::abs(pending_) < 1.0) return 0;
  const int direction = pending_ < 0 ? 1 : -1;
  pending_ = 0;
  return direction;
}

}  // namespace shell
