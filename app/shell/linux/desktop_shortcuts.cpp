/*
 * Registers system-wide key chords with the desktop portal over D-Bus, and turns the app's key
 * codes into the keysym names that triggers are written in. A registration is one attempt carried
 * through callbacks on the main loop: session bus, portal version, CreateSession, BindShortcuts.
 * Success leads to the next step, while a failure goes to finish(), which gives the caller the
 * outcome. The bus connection and signal subscriptions outlast an attempt; its cancellable and
 * pending Request belong to it alone. Key presses come back as portal signals, matched by session
 * handle and by the chord's text.
 */
#include "shell/linux/desktop_shortcuts.h"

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
#include "shell/linux/gobject_ptr.h"
#include "shell/linux/main_thread.h"

namespace shell::gtk {
namespace {

// Codes that follow no rule; keysym_name() works out letters, digits, numpad digits and function
// keys itself. The size is spelled out, so an extra row does not compile and a missing one leaves
// an empty pair at the end: change it with the rows.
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
  std::string text;
  // This list fixes the order of the modifiers, whatever order they were pressed in: Control and
  // Super with "PageUp" give "CTRL+LOGO+Prior".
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
    // The attempt goes first, so no callback of it runs into a half-destroyed object. The signal
    // handlers hold a bare `this` as well, so they are unsubscribed while bus_ is still held.
    give_up();
    close_session();
    for (const guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_.get(), id);
  }

  void set_handler(std::function<void(const ShortcutEvent&)> handler) override {
    handler_ = std::move(handler);
  }

  // Only one attempt exists at a time: a new chord replaces the one still in progress, whose
  // `done` is then never called. The lambda captures by reference, which relies on call_on_main()
  // running it before returning.
  void register_chord(const Chord& chord, std::function<void(const Status&)> done) override {
    call_on_main([&] {
      give_up();
      attempt_ = Attempt{chord, std::move(done)};
      // A cancelled GCancellable stays cancelled and give_up() has just cancelled the last one, so
      // each attempt needs its own.
      cancellable_ = adopt(g_cancellable_new());
      connect();
    });
  }

  // True only once the portal's response has listed the chord; a registration still in progress
  // does not count.
  bool is_registered(const Chord& chord) override {
    return call_on_main([&] { return std::ranges::find(chords_, chord) != chords_.end(); });
  }

  // Also drops a registration in progress without answering it. The portal stays known and
  // subscribed to, so the next registration starts directly with a new session.
  Status unregister_all() override {
    return call_on_main([&]() -> Status {
      give_up();
      close_session();
      chords_.clear();
      return {};
    });
  }

 private:
  struct Attempt {
    Chord chord;
    std::function<void(const Status&)> done;
  };
  // A portal Request whose Response is awaited.
  struct Request {
    // Tells this Request from a later one when a call's reply comes late.
    int serial = 0;
    std::string method;
    guint subscription = 0;
    // Empty until the method call itself is answered; owned here so that it ends with the Request.
    GSourcePtr timer;
    // Runs only for response code 0.
    std::function<void(GVariant* results)> on_results;
  };

  void connect() {
    // Once this is set, bus_ is held and the signals are subscribed to. After a failure it stays
    // false, so the next registration asks again.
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
      // The version's value is not used: that the property can be read shows that the interface
      // exists. An error other than a time-out is reported as a missing portal.
      call_dbus(bus, {kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get"},
                g_variant_new("(ss)", kShortcutsInterface, "version"), G_VARIANT_TYPE("(v)"),
                kCallTimeoutMs, cancellable_.get(), [this](GVariantPtr version, const GError* e) {
                  if (!version) {
                    finish(make_error(timed_out(e) ? not_answered("its version")
                                                   : std::string(kNoPortal)));
                    return;
                  }
                  portal_found_ = true;
                  // Reached once per object, thanks to portal_found_; a second subscription would
                  // deliver each press twice.
                  subscribe();
                  open_session();
                });
    });
  }

  void subscribe() {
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
    g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
    // The subscription covers the portal's shortcut signals for whatever session they name, so
    // those of other sessions, or of one closed here, are dropped at this point.
    if (!self->handler_ || !session || self->session_ != session || !id) return;
    for (const auto& chord : self->chords_) {
      // The id is the chord_text() that bind() sent, so comparing texts finds the chord again.
      if (chord_text(chord) != id) continue;
      self->handler_({chord, std::string_view(signal) == "Activated"
                                 ? ShortcutEvent::State::Pressed
                                 : ShortcutEvent::State::Released});
      // The handler may have changed chords_, for example through unregister_all(), so the loop
      // must not go on after it.
      return;
    }
  }

  // Calls a portal method and hands the results of its Request's Response to `on_results`; any
  // refusal, silence or decline ends the attempt.
  void request(const char* method, GVariant* parameters, const std::string& token,
               std::function<void(GVariant* results)> on_results) {
    // The portal derives the Request's path from the caller's unique name, without its colon and
    // with dots as underscores. For ":1.42" and the token "shell1" the path ends in
    // "/request/1_42/shell1". `token` must equal the handle_token in `parameters`, or the Response
    // arrives on a path nobody listens to.
    std::string sender = g_dbus_connection_get_unique_name(bus_.get()) + 1;
    std::ranges::replace(sender, '.', '_');
    const std::string path = std::string(kPortalPath) + "/request/" + sender + "/" + token;
    // The previous Request must have been ended by now: emplace() would drop its subscription id
    // without unsubscribing it.
    request_.emplace();
    request_->serial = ++serials_;
    request_->method = method;
    request_->on_results = std::move(on_results);
    // Subscribed before the call, so a Response sent before the call's reply is not missed.
    request_->subscription = g_dbus_connection_signal_subscribe(
        bus_.get(), kPortalName, "org.freedesktop.portal.Request", "Response", path.c_str(),
        nullptr, G_DBUS_SIGNAL_FLAGS_NO_MATCH_RULE, on_response, this, nullptr);
    const int serial = request_->serial;
    call_dbus(bus_.get(), {kPortalName, kPortalPath, kShortcutsInterface, method}, parameters,
              G_VARIANT_TYPE("(o)"), kCallTimeoutMs, cancellable_.get(),
              [this, serial](GVariantPtr reply, const GError* error) {
                // When the Response to CreateSession overtakes the call's reply, request_ already
                // holds BindShortcuts. Without the serial, the late reply would start the timer of
                // the wrong Request, or fail it.
                if (!request_ || request_->serial != serial) return;  // answered already
                if (!reply) {
                  const auto what = request_->method;
                  finish(make_error(timed_out(error) ? not_answered(what)
                                                     : "the portal refused: " + error_text(error)));
                  return;
                }
                wait_for_response();
              });
  }

  // Started only when the call has been answered, so the two limits add up: 5 s for the reply,
  // then 60 s for the Response.
  void wait_for_response() {
    GSource* timer = g_timeout_source_new_seconds(kResponseTimeoutS);
    g_source_set_callback(
        timer,
        +[](gpointer data) -> gboolean {
          auto* self = static_cast<PortalShortcuts*>(data);
          // Logged before finish(), which destroys the Request whose method is named here.
          log(LogLevel::Warn, "shell",
              "the desktop portal gave no response to " + self->request_->method + " in " +
                  std::to_string(kResponseTimeoutS) + " s");
          self->finish(make_error("the portal did not answer"));
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(timer, nullptr);
    request_->timer.reset(timer);
  }

  static void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data) {
    auto* self = static_cast<PortalShortcuts*>(data);
    if (!self->request_) return;
    guint32 code = 2;
    GVariant* raw = nullptr;
    // The "@" hands over a reference of its own to the dictionary, which `results` releases.
    g_variant_get(parameters, "(u@a{sv})", &code, &raw);
    GVariantPtr results(raw);
    // Taken out, and the Request ended, before it is called: the callback of CreateSession goes on
    // to bind(), which puts the next Request into request_.
    auto on_results = std::move(self->request_->on_results);
    self->end_request();
    if (code == 1) {
      self->finish(make_error("the user declined the shortcut"));
    } else if (code != 0) {
      self->finish(make_error("the portal could not set up the shortcut"));
    } else {
      on_results(results.get());
    }
  }

  void end_request() {
    // Does nothing when no Request is pending, so finish() may follow on_response(), which has
    // ended it already. A method call still out is not stopped here; its reply fails the serial
    // check.
    if (!request_) return;
    g_dbus_connection_signal_unsubscribe(bus_.get(), request_->subscription);
    request_.reset();  // and its timer, also from within the timer's own callback
  }

  // The count is never reset, so one object does not use a token twice. A first registration takes
  // "shell1" for the CreateSession Request, "shell2" for the session and "shell3" for
  // BindShortcuts.
  std::string next_token() { return "shell" + std::to_string(++tokens_); }

  void open_session() {
    if (!session_.empty()) {
      bind();
      return;
    }
    const auto token = next_token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token",
                          g_variant_new_string(next_token().c_str()));
    request("CreateSession", g_variant_new("(a{sv})", &options), token, [this](GVariant* results) {
      const gchar* handle = nullptr;
      if (!g_variant_lookup(results, "session_handle", "&s", &handle) || !handle) {
        finish(make_error("the portal gave no session"));
        return;
      }
      // `handle` points into the results, which are freed after this callback, so the text is
      // copied.
      session_ = handle;
      bind();
    });
  }

  void bind() {
    const auto token = next_token();
    // This text is the shortcut's id as well as its description. lists_shortcut() and
    // on_shortcut_signal() compare with it, so all three must use chord_text().
    const auto id = chord_text(attempt_->chord);
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    GVariantBuilder details;
    g_variant_builder_init(&details, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&details, "{sv}", "description", g_variant_new_string(id.c_str()));
    // A preference only: the desktop may bind other keys, and the signals still name the shortcut
    // by its id.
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
              // Recorded before finish(), which empties attempt_ and calls `done`, where
              // is_registered() should already find the chord.
              chords_.push_back(attempt_->chord);
              finish({});
            });
  }

  static bool lists_shortcut(GVariant* results, const std::string& id) {
    GVariantPtr shortcuts(
        g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})")));
    // A missing list, or one of another type, counts as nothing granted.
    if (!shortcuts) return false;
    GVariantIter iter;
    g_variant_iter_init(&iter, shortcuts.get());
    const gchar* bound = nullptr;
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &bound, nullptr)) {
      if (id == bound) return true;
    }
    return false;
  }

  // Ends the attempt with its outcome.
  void finish(const Status& status) {
    end_request();
    // Moved out and reset before `done` runs, since `done` may start the next registration and
    // fill attempt_ again. The reset is needed because a moved-from optional still holds a value.
    auto attempt = std::move(attempt_);
    attempt_.reset();
    if (attempt && attempt->done) attempt->done(status);
  }

  // Drops the attempt without an answer: whatever the desktop still says is not heard.
  void give_up() {
    // Calls still out hold a bare `this`, so they are cancelled before the attempt, or the whole
    // object, goes. Before the first registration there is no cancellable yet.
    if (cancellable_) g_cancellable_cancel(cancellable_.get());
    end_request();
    attempt_.reset();
  }

  void close_session() {
    if (!bus_ || session_.empty()) return;
    // Sent without a callback or cancellable: nobody waits for the answer, and the call does not
    // depend on this object, so the destructor can make it too.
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
  // The chords the portal has granted; only unregister_all() empties the list.
  std::vector<Chord> chords_;
  int tokens_ = 0;
  int serials_ = 0;
  std::optional<Attempt> attempt_;
  GObjectPtr<GCancellable> cancellable_;
  std::optional<Request> request_;
};

}  // namespace

// Hands the outcome to `done` on the main thread, where the app expects every answer.
void answer_on_main(std::function<void(const Status&)> done, Status status) {
  // On the main thread `done` runs before this returns, so a caller must not hold anything there
  // that `done` needs. It must not be empty, as it is called unchecked.
  if (on_main_thread()) {
    done(status);
  } else {
    post_to_main([done = std::move(done), status = std::move(status)] { done(status); });
  }
}

// "KeyA" gives "a", "Digit7" gives "7", "Numpad7" gives "KP_7", and "F12" stays as it is. The
// exact lengths leave longer names such as "NumpadAdd" to the table. An unknown code gives an
// empty string.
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

// Creating the object sends nothing on the bus; the first register_chord() does.
std::unique_ptr<GlobalShortcuts> make_portal_shortcuts() {
  return std::make_unique<PortalShortcuts>();
}

}  // namespace shell::gtk
