#include "gtk_global_shortcuts.h"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "../log.h"
#include "gobject_ptr.h"
#include "main_thread.h"
#include "x11_desktop.h"

namespace shell::gtk {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 45> kKeysyms{{
    {"Space", "space"},
    {"Enter", "Return"},
    {"Tab", "Tab"},
    {"Escape", "Escape"},
    {"Backspace", "BackSpace"},
    {"Delete", "Delete"},
    {"Insert", "Insert"},
    {"Home", "Home"},
    {"End", "End"},
    {"PageUp", "Prior"},
    {"PageDown", "Next"},
    {"ArrowUp", "Up"},
    {"ArrowDown", "Down"},
    {"ArrowLeft", "Left"},
    {"ArrowRight", "Right"},
    {"PrintScreen", "Print"},
    {"ScrollLock", "Scroll_Lock"},
    {"Pause", "Pause"},
    {"CapsLock", "Caps_Lock"},
    {"NumLock", "Num_Lock"},
    {"ContextMenu", "Menu"},
    {"Minus", "minus"},
    {"Equal", "equal"},
    {"BracketLeft", "bracketleft"},
    {"BracketRight", "bracketright"},
    {"Backslash", "backslash"},
    {"Semicolon", "semicolon"},
    {"Quote", "apostrophe"},
    {"Backquote", "grave"},
    {"Comma", "comma"},
    {"Period", "period"},
    {"Slash", "slash"},
    {"NumpadAdd", "KP_Add"},
    {"NumpadSubtract", "KP_Subtract"},
    {"NumpadMultiply", "KP_Multiply"},
    {"NumpadDivide", "KP_Divide"},
    {"NumpadDecimal", "KP_Decimal"},
    {"NumpadEnter", "KP_Enter"},
    {"AudioVolumeUp", "XF86AudioRaiseVolume"},
    {"AudioVolumeDown", "XF86AudioLowerVolume"},
    {"AudioVolumeMute", "XF86AudioMute"},
    {"MediaPlayPause", "XF86AudioPlay"},
    {"MediaStop", "XF86AudioStop"},
    {"MediaTrackNext", "XF86AudioNext"},
    {"MediaTrackPrevious", "XF86AudioPrev"},
}};

// ---- X11 -----------------------------------------------------------------------------------

class X11Shortcuts final : public GlobalShortcuts {
 public:
  void set_handler(std::function<void(const ShortcutEvent&)> handler) override {
    handler_ = std::move(handler);
  }

  Status register_chord(const Chord& chord) override {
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

// ---- the desktop portal (Wayland) ---------------------------------------------------------

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr int kPortalTimeoutMs = 60000;  // the desktop may ask the user first

struct VariantUnref {
  void operator()(GVariant* value) const {
    if (value) g_variant_unref(value);
  }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// The trigger in the shortcuts' own notation: "CTRL+SHIFT+a".
std::string portal_trigger(const Chord& chord) {
  std::string text;
  for (const auto& [bit, name] :
       {std::pair{modifier::kControl, "CTRL"}, std::pair{modifier::kAlt, "ALT"},
        std::pair{modifier::kShift, "SHIFT"}, std::pair{modifier::kSuper, "LOGO"}}) {
    if (chord.modifiers & bit) text += std::string(name) + "+";
  }
  return text + keysym_name(chord.key);
}

class PortalShortcuts final : public GlobalShortcuts {
 public:
  ~PortalShortcuts() override {
    close_session();
    for (const guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_.get(), id);
  }

  void set_handler(std::function<void(const ShortcutEvent&)> handler) override {
    handler_ = std::move(handler);
  }

  Status register_chord(const Chord& chord) override {
    return call_on_main([&]() -> Status {
      if (auto ready = connect(); !ready) return ready;
      if (session_.empty()) {
        auto created = create_session();
        if (!created) return created.error();
        session_ = *created;
      }
      if (auto bound = bind(chord); !bound) return bound;
      chords_.push_back(chord);
      return {};
    });
  }

  bool is_registered(const Chord& chord) override {
    return call_on_main([&] { return std::ranges::find(chords_, chord) != chords_.end(); });
  }

  Status unregister_all() override {
    return call_on_main([&]() -> Status {
      close_session();
      chords_.clear();
      return {};
    });
  }

 private:
  Status connect() {
    if (bus_) return {};
    GError* raw = nullptr;
    bus_ = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    GErrorPtr error(raw);
    if (!bus_) return make_error(std::string("no session bus: ") + (error ? error->message : ""));
    VariantPtr version(g_dbus_connection_call_sync(
        bus_.get(), kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kShortcutsInterface, "version"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
    if (!version) {
      bus_.reset();
      return make_error(
          "this Wayland session offers no global shortcuts (no GlobalShortcuts portal on the "
          "session bus; X11 key grabs would not see keys meant for other windows)");
    }
    for (const char* signal : {"Activated", "Deactivated"}) {
      subscriptions_.push_back(g_dbus_connection_signal_subscribe(
          bus_.get(), kPortalName, kShortcutsInterface, signal, kPortalPath, nullptr,
          G_DBUS_SIGNAL_FLAGS_NONE, on_shortcut_signal, this, nullptr));
    }
    return {};
  }

  static void on_shortcut_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* signal, GVariant* parameters, gpointer data) {
    auto* self = static_cast<PortalShortcuts*>(data);
    const gchar* session = nullptr;
    const gchar* id = nullptr;
    g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
    if (!self->handler_ || !session || self->session_ != session || !id) return;
    for (const auto& chord : self->chords_) {
      if (chord_text(chord) != id) continue;
      self->handler_({chord, std::string_view(signal) == "Activated"
                                 ? ShortcutEvent::State::Pressed
                                 : ShortcutEvent::State::Released});
      return;
    }
  }

  // The portal answers each call through a Request object's Response signal; waits for it.
  Result<VariantPtr> call_and_wait(const char* method, GVariant* parameters,
                                   const std::string& token) {
    std::string sender = g_dbus_connection_get_unique_name(bus_.get()) + 1;
    std::ranges::replace(sender, '.', '_');
    const std::string request = std::string(kPortalPath) + "/request/" + sender + "/" + token;
    struct Answer {
      bool done = false;
      guint32 code = 2;
      VariantPtr results;
    } answer;
    const guint subscription = g_dbus_connection_signal_subscribe(
        bus_.get(), kPortalName, "org.freedesktop.portal.Request", "Response", request.c_str(),
        nullptr, G_DBUS_SIGNAL_FLAGS_NO_MATCH_RULE,
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
            GVariant* params, gpointer data) {
          auto* out = static_cast<Answer*>(data);
          GVariant* results = nullptr;
          g_variant_get(params, "(u@a{sv})", &out->code, &results);
          out->results.reset(results);
          out->done = true;
        },
        &answer, nullptr);
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(
        bus_.get(), kPortalName, kPortalPath, kShortcutsInterface, method, parameters,
        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kPortalTimeoutMs, nullptr, &raw));
    GErrorPtr error(raw);
    const gint64 deadline = g_get_monotonic_time() + gint64{kPortalTimeoutMs} * 1000;
    while (reply && !answer.done && g_get_monotonic_time() < deadline) {
      g_main_context_iteration(nullptr, TRUE);
    }
    g_dbus_connection_signal_unsubscribe(bus_.get(), subscription);
    if (!reply)
      return make_error(std::string("the portal refused: ") + (error ? error->message : ""));
    if (!answer.done) return make_error("the portal did not answer");
    if (answer.code == 1) return make_error("the user declined the shortcut");
    if (answer.code != 0) return make_error("the portal could not set up the shortcut");
    return std::move(answer.results);
  }

  std::string next_token() { return "shell" + std::to_string(++tokens_); }

  Result<std::string> create_session() {
    const auto token = next_token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token",
                          g_variant_new_string(next_token().c_str()));
    auto results = call_and_wait("CreateSession", g_variant_new("(a{sv})", &options), token);
    if (!results) return results.error();
    const gchar* handle = nullptr;
    if (!g_variant_lookup(results->get(), "session_handle", "&s", &handle) || !handle) {
      return make_error("the portal gave no session");
    }
    return std::string(handle);
  }

  Status bind(const Chord& chord) {
    const auto token = next_token();
    const auto id = chord_text(chord);
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    GVariantBuilder details;
    g_variant_builder_init(&details, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&details, "{sv}", "description", g_variant_new_string(id.c_str()));
    g_variant_builder_add(&details, "{sv}", "preferred_trigger",
                          g_variant_new_string(portal_trigger(chord).c_str()));
    g_variant_builder_add(&shortcuts, "(sa{sv})", id.c_str(), &details);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    auto results = call_and_wait(
        "BindShortcuts",
        g_variant_new("(oa(sa{sv})sa{sv})", session_.c_str(), &shortcuts, "", &options), token);
    if (!results) return results.error();
    return {};
  }

  void close_session() {
    if (!bus_ || session_.empty()) return;
    g_dbus_connection_call(bus_.get(), kPortalName, session_.c_str(),
                           "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    session_.clear();
  }

  std::function<void(const ShortcutEvent&)> handler_;
  GObjectPtr<GDBusConnection> bus_;
  std::vector<guint> subscriptions_;
  std::string session_;
  std::vector<Chord> chords_;
  int tokens_ = 0;
};

bool wayland_session() {
  if (!x11::display_is_x11()) return true;  // drawn on a Wayland display
  const char* type = std::getenv("XDG_SESSION_TYPE");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (type && std::string_view(type) == "wayland") || (wayland && *wayland);
}

}  // namespace

std::string keysym_name(const std::string& code) {
  if (code.size() == 4 && code.starts_with("Key")) {
    return std::string(1, static_cast<char>(code[3] - 'A' + 'a'));
  }
  if (code.size() == 6 && code.starts_with("Digit")) return code.substr(5);
  if (code.size() == 7 && code.starts_with("Numpad")) return "KP_" + code.substr(6);
  if (code.size() >= 2 && code[0] == 'F' && code[1] >= '1' && code[1] <= '9') return code;
  for (const auto& [name, keysym] : kKeysyms) {
    if (code == name) return std::string(keysym);
  }
  return {};
}

std::unique_ptr<GlobalShortcuts> make_global_shortcuts() {
  // Key grabs exist only on X11, and under XWayland they see only keys meant for X11 windows: in a
  // Wayland session the portal is the only system-wide way.
  if (wayland_session()) {
    log(LogLevel::Debug, "shell", "global shortcuts through the desktop portal (Wayland session)");
    return std::make_unique<PortalShortcuts>();
  }
  return std::make_unique<X11Shortcuts>();
}

}  // namespace shell::gtk
