/*
 * Plays a desktop notification service on a bus connection of its own, so a test can see what a
 * program asks to show and answer as a user would. Bus calls and name changes are handled on a
 * thread running its own GLib loop, while the test's threads read the records and emit signals; a
 * mutex guards the shared records and a condition variable wakes a waiting test. A Notify call
 * gets its id and reply first and is recorded afterwards, which is when waiters and the banner can
 * see it.
 */
#include "notification_server.h"

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace e2e {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="ActivationToken"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

}  // namespace

// Lives on the heap and must not move, since the GLib callbacks hold its plain address. The mutex
// guards what both the loop's thread and the test's threads touch; `capabilities` and `hung` are
// set before the thread starts and only read after that.
struct NotificationServer::State {
  std::vector<std::string> capabilities;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* bus = nullptr;
  std::thread thread;
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::vector<ReceivedNotification> received;
  std::set<std::uint32_t> open;
  std::vector<std::uint32_t> closed_by_client;
  bool hung = false;
  // Each entry keeps the reference on_call was given, which a reply would have used up; the
  // destructor releases them.
  std::vector<GDBusMethodInvocation*> unanswered;
  std::uint32_t next_id = 1;
  std::string server_name = "e2e";  // the name GetServerInformation gives
  bool owned = false, lost = false;

  // The thread is stopped and joined before the bus and context go, because its callbacks use this
  // state. A start that could not reach the bus has neither loop nor connection, hence the checks.
  ~State() {
    if (loop) {
      g_main_loop_quit(loop);
      if (thread.joinable()) thread.join();
      g_main_loop_unref(loop);
    }
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    for (auto* invocation : unanswered) g_object_unref(invocation);
    if (context) g_main_context_unref(context);
  }

  // With no destination given, the signal goes to every listener on the bus. The floating
  // `parameters` are consumed by the call, and the flush blocks until the message has been written
  // out or has failed.
  void emit(const char* signal, GVariant* parameters) {
    g_dbus_connection_emit_signal(bus, nullptr, kPath, kInterface, signal, parameters, nullptr);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }

  // Reasons: 2 dismissed by the user, 3 closed by CloseNotification.
  void close(std::uint32_t id, std::uint32_t reason) {
    {
      // The lock is dropped before the signal is sent, as the flush can block. An id that is not
      // open is signalled all the same.
      std::lock_guard lock(mutex);
      open.erase(id);
    }
    emit("NotificationClosed", g_variant_new("(uu)", id, reason));
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto* self = static_cast<State*>(data);
    if (self->hung) {
      std::lock_guard lock(self->mutex);
      self->unanswered.push_back(invocation);
      return;
    }
    if (g_strcmp0(method, "GetCapabilities") == 0) {
      GVariantBuilder names;
      g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
      for (const auto& name : self->capabilities) g_variant_builder_add(&names, "s", name.c_str());
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &names));
    } else if (g_strcmp0(method, "GetServerInformation") == 0) {
      // Copied under the lock because start_gnome_shell() changes the name while this thread is
      // already serving.
      std::string name;
      {
        std::lock_guard lock(self->mutex);
        name = self->server_name;
      }
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(ssss)", name.c_str(), "vesperia", "1", "1.2"));
    } else if (g_strcmp0(method, "CloseNotification") == 0) {
      guint32 id = 0;
      g_variant_get(parameters, "(u)", &id);
      // A null value is the empty reply; the caller gets it before the NotificationClosed signal
      // that close() sends.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      {
        std::lock_guard lock(self->mutex);
        self->closed_by_client.push_back(id);
      }
      self->close(id, 3);
    } else if (g_strcmp0(method, "Notify") == 0) {
      self->notify(parameters, invocation);
    }
  }

  void notify(GVariant* parameters, GDBusMethodInvocation* invocation) {
    ReceivedNotification n;
    n.received = std::chrono::steady_clock::now();
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    GVariantIter *actions = nullptr, *hints = nullptr;
    // The & in the format borrows strings from `parameters`, so they are copied below, before the
    // reply gives up the invocation that owns them. The two iterators are ours to free.
    g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body,
                  &actions, &hints, &n.expire);
    n.app_name = app, n.icon = icon, n.summary = summary, n.body = body;
    for (const gchar* action = nullptr; g_variant_iter_next(actions, "&s", &action);) {
      n.actions.emplace_back(action);
    }
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
      // Printed without type annotations, a string keeps its quotes: demo is stored as 'demo', and
      // click_body() strips them. Each step hands out a new reference to the value, released
      // below, while the key is borrowed.
      gchar* text = g_variant_print(value, FALSE);
      n.hints[key] = text;
      g_free(text);
      g_variant_unref(value);
    }
    g_variant_iter_free(actions);
    g_variant_iter_free(hints);
    {
      std::lock_guard lock(mutex);
      // A replacement keeps the id it names and uses up no number: with next_id 1, a new
      // notification gets 1, one replacing 1 gets 1 again, and the next new one gets 2.
      n.id = replaces ? replaces : next_id++;
    }
    // Answered before the test sees it, so the caller learns the id before any button press.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", n.id));
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    {
      std::lock_guard lock(mutex);
      received.push_back(n);
      open.insert(n.id);
    }
    changed.notify_all();
  }

  static void on_acquired(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<State*>(data);
    {
      std::lock_guard lock(self->mutex);
      self->owned = true;
    }
    self->changed.notify_all();
  }
  // GLib also calls this when the name could not be had in the first place, which lets start()
  // fail without waiting out its timeout.
  static void on_lost(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<State*>(data);
    {
      std::lock_guard lock(self->mutex);
      self->lost = true;
    }
    self->changed.notify_all();
  }
};

NotificationServer::NotificationServer(std::unique_ptr<State> state) : state_(std::move(state)) {}
NotificationServer::~NotificationServer() = default;

Result<std::unique_ptr<NotificationServer>> NotificationServer::start_hung(
    const std::string& bus_address) {
  return start(bus_address, {}, true);
}

Result<std::unique_ptr<NotificationServer>> NotificationServer::start(
    const std::string& bus_address, std::vector<std::string> capabilities, bool hung) {
  auto state = std::make_unique<State>();
  state->capabilities = std::move(capabilities);
  state->hung = hung;
  GError* error = nullptr;
  // A connection of its own, not the process's shared one, so closing it disturbs no other user.
  // The message-bus flag makes GLib register with the bus daemon, which owning a name needs.
  state->bus = g_dbus_connection_new_for_address_sync(
      bus_address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!state->bus) {
    Error failure{std::string("cannot reach the bus: ") + (error ? error->message : "")};
    if (error) g_error_free(error);
    return failure;
  }
  state->context = g_main_context_new();
  state->loop = g_main_loop_new(state->context, FALSE);
  auto* raw = state.get();
  // Everything the bus calls back runs on the server's own thread and loop.
  g_main_context_push_thread_default(state->context);
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable{&State::on_call, nullptr, nullptr, {}};
  // Registered before the name is requested, so a client that sees the name finds the object
  // ready. Callbacks go to the context that is the thread default at this moment.
  g_dbus_connection_register_object(state->bus, kPath, info->interfaces[0], &vtable, raw, nullptr,
                                    nullptr);
  g_dbus_node_info_unref(info);
  g_bus_own_name_on_connection(state->bus, kName, G_BUS_NAME_OWNER_FLAGS_REPLACE,
                               &State::on_acquired, &State::on_lost, raw, nullptr);
  // Popping releases the context, which the new thread must acquire for itself to run the loop.
  g_main_context_pop_thread_default(state->context);
  state->thread = std::thread([raw] {
    g_main_context_push_thread_default(raw->context);
    g_main_loop_run(raw->loop);
    g_main_context_pop_thread_default(raw->context);
  });
  std::unique_lock lock(raw->mutex);
  // Either outcome ends the wait; a lost name or ten silent seconds is a failure, and dropping
  // `state` then stops the thread and closes the bus.
  if (!raw->changed.wait_for(lock, std::chrono::seconds(10),
                             [&] { return raw->owned || raw->lost; }) ||
      !raw->owned) {
    lock.unlock();
    return Error{"the notification service name was not acquired"};
  }
  lock.unlock();
  return std::unique_ptr<NotificationServer>(new NotificationServer(std::move(state)));
}

std::vector<ReceivedNotification> NotificationServer::received() const {
  std::lock_guard lock(state_->mutex);
  return state_->received;
}

std::vector<ReceivedNotification> NotificationServer::wait_for(std::size_t count,
                                                               std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  // On timeout the result simply holds fewer than `count`, so callers must check its size; it can
  // also hold more.
  state_->changed.wait_for(lock, timeout, [&] { return state_->received.size() >= count; });
  return state_->received;
}

void NotificationServer::number_from(std::uint32_t id) {
  std::lock_guard lock(state_->mutex);
  state_->next_id = id;
}

std::optional<ReceivedNotification> NotificationServer::banner() const {
  std::lock_guard lock(state_->mutex);
  // Records are in order of arrival, so with 1, 2 and 3 received and 1 dismissed the answer is 2.
  for (const auto& n : state_->received) {
    if (state_->open.contains(n.id)) return n;
  }
  return std::nullopt;
}

std::vector<std::uint32_t> NotificationServer::closed_by_client() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed_by_client;
}

std::size_t NotificationServer::unanswered_calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->unanswered.size();
}

void NotificationServer::press(std::uint32_t id, const std::string& action,
                               const std::string& activation_token) {
  // Services that hand out activation tokens send the token right before the action.
  if (!activation_token.empty())
    state_->emit("ActivationToken", g_variant_new("(us)", id, activation_token.c_str()));
  state_->emit("ActionInvoked", g_variant_new("(us)", id, action.c_str()));
  state_->close(id, 2);
}

void NotificationServer::dismiss(std::uint32_t id) {
  state_->close(id, 2);
}

Result<std::unique_ptr<NotificationServer>> NotificationServer::start_gnome_shell(
    const std::string& bus_address) {
  auto started =
      start(bus_address, {"actions", "body", "body-markup", "icon-static", "persistence", "sound"});
  if (!started) return started;
  std::lock_guard lock((*started)->state_->mutex);
  (*started)->state_->server_name = "gnome-shell";
  return started;
}

void NotificationServer::click_body(std::uint32_t id,
                                    const std::function<void(const std::string&)>& bring_forward) {
  std::optional<ReceivedNotification> clicked;
  for (const auto& n : received()) {
    // There is no break, so the latest record wins when a replacement reused the id.
    if (n.id == id) clicked = n;
  }
  if (!clicked) return;
  bool has_default = false;
  // Steps over pairs and tests the keys only: in default, Open, mute, Mute it looks at indexes 0
  // and 2. A last key without a label is ignored.
  for (std::size_t i = 0; i + 1 < clicked->actions.size(); i += 2) {
    has_default = has_default || clicked->actions[i] == "default";
  }
  if (has_default) {
    state_->emit("ActionInvoked", g_variant_new("(us)", id, "default"));
  } else if (const auto entry = clicked->hints.find("desktop-entry");
             entry != clicked->hints.end() && entry->second.size() >= 2) {
    bring_forward(entry->second.substr(1, entry->second.size() - 2));  // printed with its quotes
  }
  state_->emit("NotificationClosed", g_variant_new("(uu)", id, 2u));
}

}  // namespace e2e
