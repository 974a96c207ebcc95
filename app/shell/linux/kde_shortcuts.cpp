#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ranges>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/api/log.h"
#include "shell/linux/dbus_call.h"
#include "shell/linux/desktop_shortcuts.h"
#include "shell/linux/gobject_ptr.h"
#include "shell/linux/main_thread.h"

namespace shell::gtk {
namespace {

constexpr const char* kKdeName = "org.kde.kglobalaccel";
constexpr const char* kKdePath = "/kglobalaccel";
constexpr int kCallTimeoutMs = 5000;  // the service answers each call at once
constexpr const char* kKdeInterface = "org.kde.KGlobalAccel";
constexpr const char* kKdeComponentInterface = "org.kde.kglobalaccel.Component";
// setShortcut's flags: the program is present and holds the key now, and the key is the one
// given (the chord is the program's own setting), not one remembered from an earlier run.
constexpr guint32 kSetPresent = 2;
constexpr guint32 kNoAutoloading = 4;

// The key in Qt's notation, which KDE's service speaks: the key code and its modifier bits.
constexpr std::array<std::pair<std::string_view, std::int32_t>, 37> kQtKeys{{
    {"Space", 0x20},
    {"Escape", 0x01000000},
    {"Tab", 0x01000001},
    {"Backspace", 0x01000003},
    {"Enter", 0x01000004},
    {"Insert", 0x01000006},
    {"Delete", 0x01000007},
    {"Pause", 0x01000008},
    {"PrintScreen", 0x01000009},
    {"Home", 0x01000010},
    {"End", 0x01000011},
    {"ArrowLeft", 0x01000012},
    {"ArrowUp", 0x01000013},
    {"ArrowRight", 0x01000014},
    {"ArrowDown", 0x01000015},
    {"PageUp", 0x01000016},
    {"PageDown", 0x01000017},
    {"CapsLock", 0x01000024},
    {"NumLock", 0x01000025},
    {"ScrollLock", 0x01000026},
    {"ContextMenu", 0x01000055},
    {"Minus", 0x2d},
    {"Equal", 0x3d},
    {"BracketLeft", 0x5b},
    {"BracketRight", 0x5d},
    {"Backslash", 0x5c},
    {"Semicolon", 0x3b},
    {"Quote", 0x27},
    {"Backquote", 0x60},
    {"Comma", 0x2c},
    {"Period", 0x2e},
    {"Slash", 0x2f},
    {"AudioVolumeDown", 0x01000070},
    {"AudioVolumeMute", 0x01000071},
    {"AudioVolumeUp", 0x01000072},
    {"MediaPlayPause", 0x01000080},
    {"MediaStop", 0x01000081},
}};
constexpr std::int32_t kQtKeypad = 0x20000000;

// 0 when the key has no Qt code here.
std::int32_t qt_key_code(const Chord& chord) {
  const auto& key = chord.key;
  std::int32_t code = 0;
  if (key.size() == 4 && key.starts_with("Key")) {
    code = key[3];
  } else if (key.size() == 6 && key.starts_with("Digit")) {
    code = key[5];
  } else if (key.starts_with("Numpad")) {
    const auto rest = key.substr(6);
    if (rest.size() == 1 && rest[0] >= '0' && rest[0] <= '9') code = kQtKeypad | rest[0];
    for (const auto& [name, ascii] :
         {std::pair{"Add", '+'}, std::pair{"Subtract", '-'}, std::pair{"Multiply", '*'},
          std::pair{"Divide", '/'}, std::pair{"Decimal", '.'}}) {
      if (rest == name) code = kQtKeypad | ascii;
    }
    if (rest == "Enter") code = kQtKeypad | 0x01000005;
  } else if (key.size() >= 2 && key[0] == 'F' && key[1] >= '1' && key[1] <= '9') {
    const int number = std::atoi(key.c_str() + 1);
    if (number >= 1 && number <= 35) code = 0x01000030 + number - 1;
  } else if (key == "MediaTrackPrevious") {
    code = 0x01000082;
  } else if (key == "MediaTrackNext") {
    code = 0x01000083;
  } else {
    for (const auto& [name, value] : kQtKeys) {
      if (key == name) code = value;
    }
  }
  if (code == 0) return 0;
  for (const auto& [bit, qt] :
       {std::pair{modifier::kShift, 0x02000000}, std::pair{modifier::kControl, 0x04000000},
        std::pair{modifier::kAlt, 0x08000000}, std::pair{modifier::kSuper, 0x10000000}}) {
    if (chord.modifiers & bit) code |= qt;
  }
  return code;
}

// On Plasma the desktop's global-shortcut service is how a program that is not sandboxed holds
// a key: KDE's portal grants such a program nothing. The service answers each call at once.
class KdeShortcuts final : public GlobalShortcuts {
 public:
  // The service takes a component named like a desktop file ("….desktop") for that file's
  // launcher, whose keys start the program instead of telling it: the component goes without it.
  KdeShortcuts(std::string_view identifier, std::string friendly_name)
      : component_(
            identifier.ends_with(".desktop")
                ? identifier.substr(0, identifier.size() - std::string_view(".desktop").size())
                : identifier),
        friendly_name_(std::move(friendly_name)) {}

  ~KdeShortcuts() override {
    g_cancellable_cancel(cancellable_.get());
    // The service keeps a key held until it is given back: the program may be exiting, so the
    // call leaves now rather than on a later turn of the loop.
    release_all();
    if (bus_) g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
    if (subscription_) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
  }

  void set_handler(std::function<void(const ShortcutEvent&)> handler) override {
    handler_ = std::move(handler);
  }

  void register_chord(const Chord& chord, std::function<void(const Status&)> done) override {
    call_on_main([&] {
      const auto code = qt_key_code(chord);
      if (code == 0) {
        answer_on_main(std::move(done),
                       make_error("the key " + chord.key + " has no KDE shortcut code"));
        return;
      }
      const int attempt = ++attempts_;
      get_session_bus(cancellable_.get(), [this, chord, code, attempt, done = std::move(done)](
                                              GDBusConnection* bus, const GError* error) {
        if (attempt != attempts_) return;  // given up
        if (!bus) {
          done(make_error("no session bus: " + error_text(error)));
          return;
        }
        if (!bus_) bus_ = retain(bus);
        claim(chord, code, attempt, done);
      });
    });
  }

  bool is_registered(const Chord& chord) override {
    return call_on_main([&] { return std::ranges::find(chords_, chord) != chords_.end(); });
  }

  Status unregister_all() override {
    return call_on_main([&]() -> Status {
      ++attempts_;  // an answer still on its way is not heard
      release_all();
      return {};
    });
  }

 private:
  GVariant* action_id(const Chord& chord) const {
    const auto name = chord_text(chord);
    const std::array<const gchar*, 4> parts{component_.c_str(), name.c_str(),
                                            friendly_name_.c_str(), name.c_str()};
    return g_variant_new_strv(parts.data(), parts.size());
  }

  void claim(const Chord& chord, std::int32_t code, int attempt,
             std::function<void(const Status&)> done) {
    call_dbus(bus_.get(), {kKdeName, kKdePath, kKdeInterface, "doRegister"},
              g_variant_new("(@as)", action_id(chord)), nullptr, kCallTimeoutMs, cancellable_.get(),
              [](GVariantPtr, const GError*) {});
    GVariantBuilder keys;
    g_variant_builder_init(&keys, G_VARIANT_TYPE("ai"));
    g_variant_builder_add(&keys, "i", code);
    call_dbus(
        bus_.get(), {kKdeName, kKdePath, kKdeInterface, "setShortcut"},
        g_variant_new("(@asaiu)", action_id(chord), &keys, kSetPresent | kNoAutoloading),
        G_VARIANT_TYPE("(ai)"), kCallTimeoutMs, cancellable_.get(),
        [this, chord, code, attempt, done](GVariantPtr reply, const GError* error) {
          if (attempt != attempts_) {
            // Given up while the answer was on its way: a key granted anyway goes back, or it
            // would stay taken from every other program with nobody listening.
            if (reply && holds(reply.get(), code)) forget(chord);
            return;
          }
          if (!reply) {
            forget(chord);  // undoes the registration made just before
            done(make_error(timed_out(error)
                                ? "KDE's global shortcut service did not answer in " +
                                      std::to_string(kCallTimeoutMs / 1000) + " s"
                                : "KDE's global shortcut service refused: " + error_text(error)));
            return;
          }
          // The keys the program now holds: a key another program holds comes back as 0.
          if (!holds(reply.get(), code)) {
            forget(chord);
            done(make_error("KDE's global shortcuts gave the key to another program"));
            return;
          }
          watch();
          chords_.push_back(chord);
          done({});
        });
  }

  static bool holds(GVariant* reply, std::int32_t code) {
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(ai)", &iter);
    bool found = false;
    for (gint32 key = 0; g_variant_iter_next(iter, "i", &key);) found = found || key == code;
    g_variant_iter_free(iter);
    return found;
  }

  void watch() {
    if (subscription_) return;
    // The component's object, named after it as the service names it.
    std::string path = "/component/";
    for (const char c : component_) path += g_ascii_isalnum(c) ? c : '_';
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_.get(), kKdeName, kKdeComponentInterface, nullptr, path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* signal, GVariant* parameters, gpointer data) {
    auto* self = static_cast<KdeShortcuts*>(data);
    const std::string_view name(signal);
    if ((name != "globalShortcutPressed" && name != "globalShortcutReleased") || !self->handler_ ||
        !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssx)"))) {
      return;
    }
    const gchar* component = nullptr;
    const gchar* shortcut = nullptr;
    g_variant_get(parameters, "(&s&sx)", &component, &shortcut, nullptr);
    if (self->component_ != component) return;
    for (const auto& chord : self->chords_) {
      if (chord_text(chord) != shortcut) continue;
      self->handler_({chord, name == "globalShortcutPressed" ? ShortcutEvent::State::Pressed
                                                             : ShortcutEvent::State::Released});
      return;
    }
  }

  // Gives the key back to the desktop: it reaches other programs again.
  void forget(const Chord& chord) {
    if (!bus_) return;
    const auto name = chord_text(chord);
    g_dbus_connection_call(bus_.get(), kKdeName, kKdePath, kKdeInterface, "unregister",
                           g_variant_new("(ss)", component_.c_str(), name.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

  void release_all() {
    for (const auto& chord : chords_) forget(chord);
    chords_.clear();
  }

  const std::string component_;
  const std::string friendly_name_;
  std::function<void(const ShortcutEvent&)> handler_;
  GObjectPtr<GDBusConnection> bus_;
  GObjectPtr<GCancellable> cancellable_ = adopt(g_cancellable_new());
  guint subscription_ = 0;
  std::vector<Chord> chords_;
  int attempts_ = 0;
};

}  // namespace

bool plasma_session() {
  const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
  if (!desktops) return false;
  for (const auto name : std::views::split(std::string_view(desktops), ':')) {
    if (std::string_view(name.begin(), name.end()) == "KDE") return true;
  }
  return false;
}

std::unique_ptr<GlobalShortcuts> make_kde_shortcuts(const std::string& identifier,
                                                    const std::string& product_name) {
  return std::make_unique<KdeShortcuts>(identifier, product_name);
}

}  // namespace shell::gtk
