#include "gtk_global_shortcuts.h"

#include <cstdlib>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/api/log.h"
#include "shell/linux/desktop_shortcuts.h"
#include "shell/linux/main_thread.h"
#include "x11_desktop.h"

namespace shell::gtk {
namespace {

class X11Shortcuts final : public GlobalShortcuts {
 public:
  void set_handler(std::function<void(const ShortcutEvent&)> handler) override {
    handler_ = std::move(handler);
  }

  // A key grab is answered by the X server at once.
  void register_chord(const Chord& chord, std::function<void(const Status&)> done) override {
    answer_on_main(std::move(done), grab(chord));
  }

  Status grab(const Chord& chord) {
    return call_on_main([&]() -> Status {
      if (is_registered(chord)) return make_error("the shortcut is registered already");
      const auto keysym = keysym_name(chord.key);
      if (keysym.empty()) return make_error("the key " + chord.key + " has no X11 keysym");
      x11::KeyGrab grab;
      if (auto problem = x11::grab_key(keysym, chord.modifiers, grab); !problem.empty()) {
        return make_error(problem);
      }
      grabs_.emplace_back(chord, grab);
      watch();
      return {};
    });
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
      for (const auto& [chord, grab] : grabs_) x11::ungrab_key(grab);
      grabs_.clear();
      return {};
    });
  }

 private:
  void watch() {
    if (watching_) return;
    watching_ = true;
    x11::watch_grabbed_keys(
        [this](const x11::KeyGrab& grab, bool pressed) {
          for (const auto& [chord, registered] : grabs_) {
            if (registered.keycode == grab.keycode && registered.modifiers == grab.modifiers &&
                handler_) {
              handler_({chord,
                        pressed ? ShortcutEvent::State::Pressed : ShortcutEvent::State::Released});
              return;
            }
          }
        },
        [this] {
          std::vector<x11::KeyGrab> grabs;
          for (const auto& [chord, grab] : grabs_) grabs.push_back(grab);
          return grabs;
        });
  }

  std::function<void(const ShortcutEvent&)> handler_;
  std::vector<std::pair<Chord, x11::KeyGrab>> grabs_;
  bool watching_ = false;
};

bool wayland_session() {
  if (!x11::display_is_x11()) return true;  // drawn on a Wayland display
  const char* type = std::getenv("XDG_SESSION_TYPE");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (type && std::string_view(type) == "wayland") || (wayland && *wayland);
}

}  // namespace

std::unique_ptr<GlobalShortcuts> make_global_shortcuts(const std::string& identifier,
                                                       const std::string& product_name) {
  // Key grabs exist only on X11, and under XWayland they see only keys meant for X11 windows: in a
  // Wayland session the desktop's own service (Plasma's) or the portal is the system-wide way.
  if (wayland_session() && plasma_session()) {
    log(LogLevel::Debug, "shell",
        "global shortcuts through KDE's kglobalaccel (Plasma on Wayland)");
    return make_kde_shortcuts(identifier, product_name);
  }
  if (wayland_session()) {
    log(LogLevel::Debug, "shell", "global shortcuts through the desktop portal (Wayland session)");
    return make_portal_shortcuts();
  }
  return std::make_unique<X11Shortcuts>();
}

}  // namespace shell::gtk
