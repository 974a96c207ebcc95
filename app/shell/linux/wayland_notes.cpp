/*
 * Each note owns a static flag and passes it to a shared helper, so neither silences the other.
 */
#include "shell/linux/wayland_notes.h"

#include <utility>

#include "shell/api/log.h"

namespace shell::gtk::wayland {
namespace {

void say_once(bool& said, const char* text) {
  // The exchange returns the old flag: false on the first call, which logs, true afterwards.
  if (!std::exchange(said, true)) log(LogLevel::Debug, "shell", text);
}

}  // namespace

void note_position_left_to_compositor() {
  static bool said = false;
  say_once(said,
           "window position left to the compositor: Wayland clients cannot place their windows");
}

void note_attention_left_to_notifications() {
  static bool said = false;
  say_once(said, "attention requests left to notifications: Wayland windows have no urgency hint");
}

}  // namespace shell::gtk::wayland
