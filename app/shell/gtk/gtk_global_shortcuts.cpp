/*
 * Holds system-wide shortcuts in one of three ways, chosen by make_global_shortcuts: KDE's own
 * service on Plasma under Wayland, the desktop portal in other Wayland sessions, and X11 key grabs
 * elsewhere. Each way translates a chord's key name, registers it, reports the outcome through the
 * caller's callback, and turns later key events back into the chord for the handler. X11 answers
 * at once; the other two answer when their D-Bus replies arrive. Registration runs on the main
 * thread, and serial or attempt numbers keep a late reply from being taken for the answer to a
 * newer request.
 */
#include "gtk_global_shortcuts.h"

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

#include "../log.h"
#include "dbus_call.h"
#include "gobject_ptr.h"
#include "main_thread.h"
#include "x11_desktop.h"

namespace shell::gtk {
namespace {

// Only the keys whose X11 name does not follow from a rule in keysym_name. The array size must
// match the entries: one too few does not compile, and one too many leaves an empty pair.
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

// Hands the outcome to `done` on the main thread, where the app expects every answer.
void answer_on_main(std::function<void(const Status&)> done, Status status) {
  // On the main thread the callback runs before this returns, so a caller may be answered while
  // still inside its own register call.
  if (on_main_thread()) {
    done(status);
  } else {
    post_to_main([done = std::move(done), status = std::move(status)] { done(status); });
  }
}

// ---- X11 -----------------------------------------------------------------------------------

class X11Shortcuts final : public GlobalShortcuts {
 public:
  void set_handler(std::function<void(const ShortcutEvent&)> handler) override {
    handler_ = std::move(handler);
  }

  // A key grab is answered by the X server at once.
  void register_chord(const Chord& chord, std::function<void(const Status&)> done) override {
    answer_on_main(std::move(done), grab(chord));
  }

  // Checks for a duplicate first, then for a keysym, and asks the server last. The chord is stored
  // only once the server has granted the key, so grabs_ lists exactly the grabs to give back.
  Status grab(const Chord& chord) {
    return call_on_main([&]() -> Status {
      if (is_registered(chord)) return make_error("the shortcut is registered already");
      const auto keysym = keysym_name(chord.key);
      if (keysym.empty()) return make_error("the key " + chord.key + " has no X11 keysym");
      x11::KeyGrab grab;
      // An empty text means success; otherwise it is the reason, passed on as it is.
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
      // The watch stays installed after this; with an empty list it matches no key.
      grabs_.clear();
      return {};
    });
  }

 private:
  // Installed with the first grab and kept from then on. Both callbacks read grabs_ at the time of
  // the event, so later registrations and removals need no new watch.
  void watch() {
    if (watching_) return;
    watching_ = true;
    x11::watch_grabbed_keys(
        [this](const x11::KeyGrab& grab, bool pressed) {
          for (const auto& [chord, registered] : grabs_) {
            // A key event carries no chord, so it is found again by keycode and modifiers
            // together; the same key with other modifiers is another shortcut.
            if (registered.keycode == grab.keycode && registered.modifiers == grab.modifiers &&
                handler_) {
              handler_({chord,
                        pressed ? ShortcutEvent::State::Pressed : ShortcutEvent::State::Released});
              // Leaving at once also means that the loop does not go on over a list the handler
              // may have changed.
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
constexpr int kCallTimeoutMs = 5000;     // the portal answers a call at once with its Request
constexpr guint kResponseTimeoutS = 60;  // the Request's Response: the desktop may ask the user
constexpr std::string_view kNoPortal =
    "this Wayland session offers no global shortcuts (no GlobalShortcuts portal on the session "
    "bus; X11 key grabs would not see keys meant for other windows)";

// The trigger in the shortcuts' own notation: "CTRL+SHIFT+a".
std::string portal_trigger(const Chord& chord) {
  // The modifiers come in this fixed order, whatever the order they were set in. Super is called
  // LOGO here, so Super with Digit1 gives "LOGO+1".
  std::string text;
  for (const auto& [bit, name] :
       {std::pair{modifier::kControl, "CTRL"}, std::pair{modifier::kAlt, "ALT"},
        std::pair{modifier::kShift, "SHIFT"}, std::pair{modifier::kSuper, "LOGO"}}) {
    if (chord.modifiers & bit) text += std::string(name) + "+";
  }
  return text + keysym_name(chord.key);
}

// The portal's registration is a chain of calls (the version, CreateSession, BindShortcuts), each
// answered later on the main loop; nothing waits for the desktop, which may take a minute when it
// asks the user.
class PortalShortcuts final : public GlobalShortcuts {
 public:
  ~PortalShortcuts() override {
    // The calls still under way hold a plain pointer to this object, so they are cancelled first.
    // The signal subscriptions hold one too and go last.
    give_up();
    close_session();
    for (const guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_.get(), id);
  }

  void set_handler(std::function<void(const ShortcutEvent&)> handler) override {
    handler_ = std::move(handler);
  }

  void register_chord(const Chord& chord, std::function<void(const Status&)> done) override {
    call_on_main([&] {
      // There is one attempt at a time: a new registration drops the one before it, whose callback
      // is then not called.
      give_up();
      attempt_ = Attempt{chord, std::move(done)};
      // A cancelled GCancellable stays cancelled, so each attempt needs a fresh one.
      cancellable_ = adopt(g_cancellable_new());
      connect();
    });
  }

  bool is_registered(const Chord& chord) override {
    return call_on_main([&] { return std::ranges::find(chords_, chord) != chords_.end(); });
  }

  Status unregister_all() override {
    return call_on_main([&]() -> Status {
      give_up();
      // The shortcuts belong to the session, so closing it gives them all back at once. The next
      // registration then opens a new session.
      close_session();
      chords_.clear();
      return {};
    });
  }

 private:
  // The registration in progress, kept across the whole chain of calls until finish or give_up
  // takes it away.
  struct Attempt {
    Chord chord;
    std::function<void(const Status&)> done;
  };
  // A portal Request whose Response is awaited.
  struct Request {
    // Tells this request from a later one when a call's reply comes late.
    int serial = 0;
    std::string method;
    guint subscription = 0;
    // Set only once the call itself has been answered; it goes with the request.
    GSourcePtr timer;
    std::function<void(GVariant* results)> on_results;
  };

  void connect() {
    // The bus and the portal were found by an earlier attempt. Skipping the probe also keeps the
    // signals from being subscribed to twice.
    if (portal_found_) {
      open_session();
      return;
    }
    get_session_bus(cancellable_.get(), [this](GDBusConnection* bus, const GError* error) {
      if (!bus) {
        finish(make_error("no session bus: " + error_text(error)));
        return;
      }
      bus_ = retain(bus);
      // Reading the version is a probe for the interface: the number is not looked at, only
      // whether there is one.
      call_dbus(bus, {kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get"},
                g_variant_new("(ss)", kShortcutsInterface, "version"), G_VARIANT_TYPE("(v)"),
                kCallTimeoutMs, cancellable_.get(), [this](GVariantPtr version, const GError* e) {
                  if (!version) {
                    // Silence is told apart from refusal: a time-out means that something failed
                    // to answer in time, any other error that this session has no such portal.
                    finish(make_error(timed_out(e) ? not_answered("its version")
                                                   : std::string(kNoPortal)));
                    return;
                  }
                  portal_found_ = true;
                  subscribe();
                  open_session();
                });
    });
  }

  void subscribe() {
    // These subscriptions are not tied to a session and last until the destructor, so
    // on_shortcut_signal has to sort out the session itself.
    for (const char* signal : {"Activated", "Deactivated"}) {
      subscriptions_.push_back(g_dbus_connection_signal_subscribe(
          bus_.get(), kPortalName, kShortcutsInterface, signal, kPortalPath, nullptr,
          G_DBUS_SIGNAL_FLAGS_NONE, on_shortcut_signal, this, nullptr));
    }
  }

  // Logs the time-out once and gives the error the app shows.
  static std::string not_answered(const std::string& what) {
    const auto text = "the desktop portal did not answer (" + what + ") in " +
                      std::to_string(kCallTimeoutMs / 1000) + " s";
    log(LogLevel::Warn, "shell", text);
    return text;
  }

  static void on_shortcut_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* signal, GVariant* parameters, gpointer data) {
    auto* self = static_cast<PortalShortcuts*>(data);
    const gchar* session = nullptr;
    const gchar* id = nullptr;
    // The strings are borrowed from the parameters and need no freeing. The time stamp and the
    // options are skipped.
    g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
    // The session is compared because an event may belong to one closed earlier; while no session
    // is open, session_ is empty and equals no object path.
    if (!self->handler_ || !session || self->session_ != session || !id) return;
    for (const auto& chord : self->chords_) {
      // The id is the chord's text, just as bind sent it, so comparing the texts finds the chord
      // again.
      if (chord_text(chord) != id) continue;
      self->handler_({chord, std::string_view(signal) == "Activated"
                                 ? ShortcutEvent::State::Pressed
                                 : ShortcutEvent::State::Released});
      return;
    }
  }

  // Calls a portal method and hands the results of its Request's Response to `on_results`; any
  // refusal, silence or decline ends the attempt.
  void request(const char* method, GVariant* parameters, const std::string& token,
               std::function<void(GVariant* results)> on_results) {
    // The portal derives the Request's path from the caller's bus name, without the leading colon
    // and with dots as underscores. For ":1.42" and the token "shell3" the path ends in
    // "/request/1_42/shell3", so it is known before the call is made.
    std::string sender = g_dbus_connection_get_unique_name(bus_.get()) + 1;
    std::ranges::replace(sender, '.', '_');
    const std::string path = std::string(kPortalPath) + "/request/" + sender + "/" + token;
    // The request before this one must have been ended by now, since replacing it here would leave
    // its signal subscription behind. on_response does so before it goes on to the next step.
    request_.emplace();
    request_->serial = ++serials_;
    request_->method = method;
    request_->on_results = std::move(on_results);
    // Subscribed before the call, so a Response sent before the call's reply is not missed.
    request_->subscription = g_dbus_connection_signal_subscribe(
        bus_.get(), kPortalName, "org.freedesktop.portal.Request", "Response", path.c_str(),
        nullptr, G_DBUS_SIGNAL_FLAGS_NO_MATCH_RULE, on_response, this, nullptr);
    // Captured by value: by the time the reply arrives, request_ may be empty or hold the next
    // step of the chain.
    const int serial = request_->serial;
    call_dbus(bus_.get(), {kPortalName, kPortalPath, kShortcutsInterface, method}, parameters,
              G_VARIANT_TYPE("(o)"), kCallTimeoutMs, cancellable_.get(),
              [this, serial](GVariantPtr reply, const GError* error) {
                if (!request_ || request_->serial != serial) return;  // answered already
                if (!reply) {
                  const auto what = request_->method;
                  finish(make_error(timed_out(error) ? not_answered(what)
                                                     : "the portal refused: " + error_text(error)));
                  return;
                }
                // The reply only says that the request was taken on. The outcome comes as the
                // Response signal, so the longer wait for the user starts now.
                wait_for_response();
              });
  }

  void wait_for_response() {
    GSource* timer = g_timeout_source_new_seconds(kResponseTimeoutS);
    g_source_set_callback(
        timer,
        +[](gpointer data) -> gboolean {
          // The request is still there when this runs, because its timer does not outlive it.
          auto* self = static_cast<PortalShortcuts*>(data);
          log(LogLevel::Warn, "shell",
              "the desktop portal gave no response to " + self->request_->method + " in " +
                  std::to_string(kResponseTimeoutS) + " s");
          self->finish(make_error("the portal did not answer"));
          // finish has already dropped the source by now; the value only completes the callback's
          // contract.
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    // The null context is the default one, which the GTK main loop runs.
    g_source_attach(timer, nullptr);
    request_->timer.reset(timer);
  }

  static void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data) {
    auto* self = static_cast<PortalShortcuts*>(data);
    // A signal that was already queued when the request ended is dropped.
    if (!self->request_) return;
    guint32 code = 2;
    GVariant* raw = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &code, &raw);
    GVariantPtr results(raw);
    // Taken out first, because end_request destroys the request that holds it. It may also start
    // the next request, as CreateSession's does through bind, which needs request_ to be free.
    auto on_results = std::move(self->request_->on_results);
    self->end_request();
    // The portal's response codes: 0 is success, 1 means that the user cancelled, and other values
    // mean that it ended in some other way.
    if (code == 1) {
      self->finish(make_error("the user declined the shortcut"));
    } else if (code != 0) {
      self->finish(make_error("the portal could not set up the shortcut"));
    } else {
      on_results(results.get());
    }
  }

  void end_request() {
    // May be called when nothing is open, so finish and give_up need not know how far the chain
    // has come.
    if (!request_) return;
    g_dbus_connection_signal_unsubscribe(bus_.get(), request_->subscription);
    request_.reset();  // and its timer, also from within the timer's own callback
  }

  // Requests and sessions draw on the same counter, so no two of them share a token within this
  // object.
  std::string next_token() { return "shell" + std::to_string(++tokens_); }

  void open_session() {
    // A session is opened once and then used for later chords too.
    if (!session_.empty()) {
      bind();
      return;
    }
    // This token names the request and a second one names the session. In a first attempt these
    // are "shell1" and "shell2", and bind goes on with "shell3".
    const auto token = next_token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token",
                          g_variant_new_string(next_token().c_str()));
    // g_variant_new takes over the builder's contents, so the options need no clearing of their
    // own.
    request("CreateSession", g_variant_new("(a{sv})", &options), token, [this](GVariant* results) {
      const gchar* handle = nullptr;
      // The lookup also fails when the handle is there but is not a string, so that counts as no
      // session.
      if (!g_variant_lookup(results, "session_handle", "&s", &handle) || !handle) {
        finish(make_error("the portal gave no session"));
        return;
      }
      session_ = handle;
      bind();
    });
  }

  // Needs an open session and an attempt in progress; open_session is its one caller and sees to
  // the first. Only the attempt's chord is sent, in a list of one.
  void bind() {
    const auto token = next_token();
    const auto id = chord_text(attempt_->chord);
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    GVariantBuilder details;
    g_variant_builder_init(&details, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&details, "{sv}", "description", g_variant_new_string(id.c_str()));
    // A wish only: the desktop may settle on another key. Its events still carry the id, so they
    // are reported as the chord that was asked for.
    g_variant_builder_add(&details, "{sv}", "preferred_trigger",
                          g_variant_new_string(portal_trigger(attempt_->chord).c_str()));
    g_variant_builder_add(&shortcuts, "(sa{sv})", id.c_str(), &details);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    request("BindShortcuts",
            g_variant_new("(oa(sa{sv})sa{sv})", session_.c_str(), &shortcuts, "", &options), token,
            [this, id](GVariant* results) {
              // A desktop that grants nothing still answers 0: KDE's portal does so for a
              // program that is not sandboxed, which has no application id there.
              if (!lists_shortcut(results, id)) {
                finish(
                    make_error("the desktop portal bound no shortcut (it grants none to this "
                               "program)"));
                return;
              }
              // Must come before finish, which takes the attempt and its chord away.
              chords_.push_back(attempt_->chord);
              finish({});
            });
  }

  static bool lists_shortcut(GVariant* results, const std::string& id) {
    GVariantPtr shortcuts(
        g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})")));
    // A missing list, or one of another type, counts as nothing bound.
    if (!shortcuts) return false;
    GVariantIter iter;
    g_variant_iter_init(&iter, shortcuts.get());
    const gchar* bound = nullptr;
    // The id is borrowed from the list and the details are skipped, so a turn that returns early
    // leaves nothing to free.
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &bound, nullptr)) {
      if (id == bound) return true;
    }
    return false;
  }

  // Ends the attempt with its outcome.
  void finish(const Status& status) {
    end_request();
    // Moved out and cleared before the callback runs, so the callback may register another chord
    // without its new attempt being wiped out here.
    auto attempt = std::move(attempt_);
    attempt_.reset();
    if (attempt && attempt->done) attempt->done(status);
  }

  // Drops the attempt without an answer: whatever the desktop still says is not heard.
  void give_up() {
    if (cancellable_) g_cancellable_cancel(cancellable_.get());
    end_request();
    attempt_.reset();
  }

  void close_session() {
    // Nothing to close before the first session, or after it was closed already.
    if (!bus_ || session_.empty()) return;
    // Sent without waiting for an answer, as there is nothing to do about a failure.
    g_dbus_connection_call(bus_.get(), kPortalName, session_.c_str(),
                           "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    session_.clear();
  }

  std::function<void(const ShortcutEvent&)> handler_;
  GObjectPtr<GDBusConnection> bus_;
  bool portal_found_ = false;
  std::vector<guint> subscriptions_;
  // The session's object path, empty while none is open.
  std::string session_;
  // The chords that the portal confirmed in the current session; signals are matched against
  // these.
  std::vector<Chord> chords_;
  int tokens_ = 0;
  int serials_ = 0;
  std::optional<Attempt> attempt_;
  GObjectPtr<GCancellable> cancellable_;
  std::optional<Request> request_;
};

// ---- KDE Plasma's own global shortcuts (kglobalaccel) -----------------------------------

constexpr const char* kKdeName = "org.kde.kglobalaccel";
constexpr const char* kKdePath = "/kglobalaccel";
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
// Marks a key of the number pad, so that it differs from the same character elsewhere: Numpad5 is
// 0x20000000 | 0x35 = 0x20000035, Digit5 just 0x35.
constexpr std::int32_t kQtKeypad = 0x20000000;

// 0 when the key has no Qt code here.
std::int32_t qt_key_code(const Chord& chord) {
  const auto& key = chord.key;
  std::int32_t code = 0;
  if (key.size() == 4 && key.starts_with("Key")) {
    // Qt's letter codes are the upper-case ASCII characters, so KeyA is 0x41 as it stands.
    code = key[3];
  } else if (key.size() == 6 && key.starts_with("Digit")) {
    code = key[5];
  } else if (key.starts_with("Numpad")) {
    // What follows "Numpad" is a digit, one of the operators or Enter. Anything else leaves the
    // code at 0. NumLock does not start with "Numpad" and is found in the table.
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
    // The function keys are numbered in a row: F5 gives 0x01000030 + 5 - 1 = 0x01000034. A number
    // above 35 leaves 0.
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
  // Returned before the modifiers are added, so an unknown key with Control held is still 0 and
  // not taken for a valid code.
  if (code == 0) return 0;
  for (const auto& [bit, qt] :
       {std::pair{modifier::kShift, 0x02000000}, std::pair{modifier::kControl, 0x04000000},
        std::pair{modifier::kAlt, 0x08000000}, std::pair{modifier::kSuper, 0x10000000}}) {
    // Control and Shift with KeyA give 0x04000000 | 0x02000000 | 0x41 = 0x06000041.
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
    // The calls under way refer to this object, so they are cancelled before anything is torn
    // down.
    g_cancellable_cancel(cancellable_.get());
    // The service keeps a key held until it is given back: the program may be exiting, so the
    // call leaves now rather than on a later turn of the loop.
    release_all();
    // Blocks until the release calls have been written to the bus; it does not wait for their
    // answers.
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
        // Refused before the attempt is counted, so a registration already under way carries on.
        answer_on_main(std::move(done),
                       make_error("the key " + chord.key + " has no KDE shortcut code"));
        return;
      }
      // Counting up makes earlier attempts stale: their callbacks find another number and return
      // without an answer.
      const int attempt = ++attempts_;
      get_session_bus(cancellable_.get(), [this, chord, code, attempt, done = std::move(done)](
                                              GDBusConnection* bus, const GError* error) {
        if (attempt != attempts_) return;  // given up
        if (!bus) {
          done(make_error("no session bus: " + error_text(error)));
          return;
        }
        // The first connection is kept, because the subscription and the releases have to go
        // through the same one.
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
  // Names a shortcut to the service by four texts: the component and the action, then the same two
  // as the user reads them. The result is a floating value that the call's parameters take over,
  // so each call needs a new one.
  GVariant* action_id(const Chord& chord) const {
    const auto name = chord_text(chord);
    const std::array<const gchar*, 4> parts{component_.c_str(), name.c_str(),
                                            friendly_name_.c_str(), name.c_str()};
    return g_variant_new_strv(parts.data(), parts.size());
  }

  void claim(const Chord& chord, std::int32_t code, int attempt,
             std::function<void(const Status&)> done) {
    // The action has to be known to the service before it can be given a key. Nothing waits in
    // between: D-Bus delivers one sender's messages to a receiver in order. The reply is ignored,
    // since setShortcut's decides the outcome.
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
          if (attempt != attempts_) return;
          if (!reply) {
            done(make_error(timed_out(error)
                                ? "KDE's global shortcut service did not answer in " +
                                      std::to_string(kCallTimeoutMs / 1000) + " s"
                                : "KDE's global shortcut service refused: " + error_text(error)));
            return;
          }
          // The keys the program now holds: a key another program holds comes back as 0.
          if (!holds(reply.get(), code)) {
            // doRegister has already made the action known, so it is taken back rather than left
            // behind without its key.
            forget(chord);
            done(make_error("KDE's global shortcuts gave the key to another program"));
            return;
          }
          // Subscribed before the caller hears of success, so that a press right after it is not
          // missed.
          watch();
          chords_.push_back(chord);
          done({});
        });
  }

  // Looks for the wanted code among the keys in the reply. A 0 there cannot match by accident, as
  // register_chord lets no code of 0 through.
  static bool holds(GVariant* reply, std::int32_t code) {
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(ai)", &iter);
    bool found = false;
    // Goes on to the end of the list; once found, the result stays true.
    for (gint32 key = 0; g_variant_iter_next(iter, "i", &key);) found = found || key == code;
    g_variant_iter_free(iter);
    return found;
  }

  void watch() {
    // One subscription serves all chords: the path depends on the component alone, which does not
    // change.
    if (subscription_) return;
    // The component's object, named after it as the service names it.
    std::string path = "/component/";
    // An object path allows only letters, digits and underscores between its slashes:
    // "org.demo.Notes-2" becomes "/component/org_demo_Notes_2".
    for (const char c : component_) path += g_ascii_isalnum(c) ? c : '_';
    // With no signal name given, every signal of the component's interface arrives here, so
    // on_signal picks out the two it needs.
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_.get(), kKdeName, kKdeComponentInterface, nullptr, path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* signal, GVariant* parameters, gpointer data) {
    auto* self = static_cast<KdeShortcuts*>(data);
    const std::string_view name(signal);
    // The type is checked before the values are read, because g_variant_get demands a matching
    // format.
    if ((name != "globalShortcutPressed" && name != "globalShortcutReleased") || !self->handler_ ||
        !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssx)"))) {
      return;
    }
    const gchar* component = nullptr;
    const gchar* shortcut = nullptr;
    g_variant_get(parameters, "(&s&sx)", &component, &shortcut, nullptr);
    if (self->component_ != component) return;
    for (const auto& chord : self->chords_) {
      // The action was registered under the chord's text, so that text leads back to the chord.
      if (chord_text(chord) != shortcut) continue;
      self->handler_({chord, name == "globalShortcutPressed" ? ShortcutEvent::State::Pressed
                                                             : ShortcutEvent::State::Released});
      return;
    }
  }

  // Gives the key back to the desktop: it reaches other programs again.
  void forget(const Chord& chord) {
    // Without a connection nothing was registered, so there is nothing to give back.
    if (!bus_) return;
    const auto name = chord_text(chord);
    g_dbus_connection_call(bus_.get(), kKdeName, kKdePath, kKdeInterface, "unregister",
                           g_variant_new("(ss)", component_.c_str(), name.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

  void release_all() {
    // These calls are only queued on the connection. The destructor flushes them itself; elsewhere
    // the bus connection sends them in its own time.
    for (const auto& chord : chords_) forget(chord);
    chords_.clear();
  }

  // Constant, because the service knows the actions by it and the signal path is built from it
  // just once.
  const std::string component_;
  const std::string friendly_name_;
  std::function<void(const ShortcutEvent&)> handler_;
  GObjectPtr<GDBusConnection> bus_;
  GObjectPtr<GCancellable> cancellable_ = adopt(g_cancellable_new());
  guint subscription_ = 0;
  std::vector<Chord> chords_;
  // The number of the latest attempt; a callback holding a lower one has been given up.
  int attempts_ = 0;
};

// The variable is a list separated by colons, and a whole entry has to match: "demo:KDE" counts,
// "KDE5" does not.
bool plasma_session() {
  const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
  if (!desktops) return false;
  for (const auto name : std::views::split(std::string_view(desktops), ':')) {
    if (std::string_view(name.begin(), name.end()) == "KDE") return true;
  }
  return false;
}

bool wayland_session() {
  if (!x11::display_is_x11()) return true;  // drawn on a Wayland display
  // Being drawn on an X11 display is not proof of an X11 session, since XWayland offers one too.
  // Either of these two variables is enough to tell.
  const char* type = std::getenv("XDG_SESSION_TYPE");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (type && std::string_view(type) == "wayland") || (wayland && *wayland);
}

}  // namespace

// Turns a key name into X11's name for it, by rule where there is one and by table otherwise: KeyA
// gives "a", Digit5 "5", Numpad7 "KP_7", and F12 stays as it is. An empty result means that there
// is no keysym, which the X11 way reports as an error.
std::string keysym_name(const std::string& code) {
  if (code.size() == 4 && code.starts_with("Key")) {
    return std::string(1, static_cast<char>(code[3] - 'A' + 'a'));
  }
  if (code.size() == 6 && code.starts_with("Digit")) return code.substr(5);
  // The length lets only a single character after "Numpad" through; longer names such as NumpadAdd
  // go on to the table.
  if (code.size() == 7 && code.starts_with("Numpad")) return "KP_" + code.substr(6);
  if (code.size() >= 2 && code[0] == 'F' && code[1] >= '1' && code[1] <= '9') return code;
  for (const auto& [name, keysym] : kKeysyms) {
    if (code == name) return std::string(keysym);
  }
  return {};
}

std::unique_ptr<GlobalShortcuts> make_global_shortcuts(const std::string& identifier,
                                                       const std::string& product_name) {
  // Key grabs exist only on X11, and under XWayland they see only keys meant for X11 windows: in a
  // Wayland session the desktop's own service (Plasma's) or the portal is the system-wide way.
  if (wayland_session() && plasma_session()) {
    log(LogLevel::Debug, "shell",
        "global shortcuts through KDE's kglobalaccel (Plasma on Wayland)");
    return std::make_unique<KdeShortcuts>(identifier, product_name);
  }
  // Tested after Plasma, since a Plasma session on Wayland meets this condition too and would end
  // up at the portal.
  if (wayland_session()) {
    log(LogLevel::Debug, "shell", "global shortcuts through the desktop portal (Wayland session)");
    return std::make_unique<PortalShortcuts>();
  }
  // Reached in X11 sessions only, Plasma's among them.
  return std::make_unique<X11Shortcuts>();
}

}  // namespace shell::gtk
