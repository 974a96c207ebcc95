#include "shell/linux/dbus_notifier.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "shell/api/log.h"
#include "shell/linux/activation.h"
#include "shell/linux/dbus_call.h"
#include "shell/linux/main_thread.h"

namespace shell::gtk {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr int kCallTimeoutMs = 10000;
// Notifications whose actions are still awaited; the oldest are forgotten past this many.
constexpr std::size_t kRemembered = 256;
// The reason NotificationClosed gives when the user closed the notification (or, on some
// services, clicked it).
constexpr guint32 kDismissedByUser = 2;
// How near to a notification's close the desktop brings the program forward when that was its
// answer to a click on the body.
constexpr std::chrono::milliseconds kBroughtForwardWithin{3000};

guchar urgency_byte(NotificationUrgency urgency) {
  switch (urgency) {
    case NotificationUrgency::Low:
      return 0;
    case NotificationUrgency::Normal:
      return 1;
    case NotificationUrgency::Critical:
      return 2;
  }
  return 1;
}

bool has(const std::vector<std::string>& capabilities, std::string_view name) {
  return std::ranges::find(capabilities, name) != capabilities.end();
}

}  // namespace

// A notification on its way to the service.
struct DbusNotifier::Pending {
  DbusNotifier* self;
  NotificationQueue::Entry entry;
  std::uint32_t ring_play = 0;         // its ring's play id while it rings here, else 0
  bool body_click_to_service = false;  // the service answers a click on its body itself
  std::uint64_t owner_generation = 0;  // of the service's owner the Notify call went to
};

DbusNotifier::~DbusNotifier() {
  // Calls still out find nobody: their callbacks do not touch this once it is cancelled.
  g_cancellable_cancel(cancellable_.get());
  for (const auto& [id, shown] : shown_) {
    if (shown.close_timer) g_source_remove(shown.close_timer);
  }
  if (bus_ && signal_subscription_) {
    g_dbus_connection_signal_unsubscribe(bus_.get(), signal_subscription_);
  }
  if (bus_ && owner_subscription_) {
    g_dbus_connection_signal_unsubscribe(bus_.get(), owner_subscription_);
  }
  if (sounds_) ca_context_destroy(sounds_);
}

GVariant* DbusNotifier::notify_parameters(const DesktopNotification& n,
                                          const std::vector<std::string>& capabilities,
                                          bool rung_here, bool body_click_to_service) {
  // Servers that read markup in bodies get it escaped, so every character shows as given.
  GCharPtr escaped(g_markup_escape_text(n.body.c_str(), -1));
  const char* body = has(capabilities, "body-markup") ? escaped.get() : n.body.c_str();

  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  for (const auto& action : n.actions) {
    if (body_click_to_service && action.key == kDefaultAction) continue;
    g_variant_builder_add(&actions, "s", action.key.c_str());
    g_variant_builder_add(&actions, "s", action.label.c_str());
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(urgency_byte(n.urgency)));
  if (!n.category.empty()) {
    g_variant_builder_add(&hints, "{sv}", "category", g_variant_new_string(n.category.c_str()));
  }
  if (!n.desktop_entry.empty()) {
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(n.desktop_entry.c_str()));
  }
  if (rung_here) {
    // The service stays silent rather than add a sound of its own to the ring. It gets no sound
    // name either: a service that ignored the hint would play it over the ring, and one without
    // sounds has no use for it.
    g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  } else if (!n.sound.empty()) {
    g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(n.sound.c_str()));
  }
  const gint32 expire = n.expire ? static_cast<gint32>(n.expire->count()) : -1;
  return g_variant_new("(susssasa{sv}i)", n.app_name.c_str(), 0u, n.icon.c_str(), n.summary.c_str(),
                       body, &actions, &hints, expire);
}

void DbusNotifier::show(DesktopNotification notification, NotificationCallbacks callbacks) {
  post_to_main([this, alive = std::weak_ptr(lifetime_), notification = std::move(notification),
                callbacks = std::move(callbacks)]() mutable {
    if (alive.expired()) return;
    show_on_main(std::move(notification), std::move(callbacks));
  });
}

void DbusNotifier::connected(GDBusConnection* bus) {
  if (bus_) return;
  bus_ = retain(bus);
  signal_subscription_ = g_dbus_connection_signal_subscribe(
      bus_.get(), kService, kInterface, nullptr, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      &DbusNotifier::on_signal, this, nullptr);
  owner_subscription_ = g_dbus_connection_signal_subscribe(
      bus_.get(), kBusName, kBusName, "NameOwnerChanged", kBusPath, kService,
      G_DBUS_SIGNAL_FLAGS_NONE, &DbusNotifier::on_owner_changed, this, nullptr);
  ask_server_information();
}

// Asked before the capabilities of any notification after it, so the service answers it first.
void DbusNotifier::ask_server_information() {
  g_dbus_connection_call(bus_.get(), kService, kPath, kInterface, "GetServerInformation", nullptr,
                         G_VARIANT_TYPE("(ssss)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                         cancellable_.get(), &DbusNotifier::server_information_arrived, this);
}

void DbusNotifier::server_information_arrived(GObject* source, GAsyncResult* result,
                                              gpointer data) {
  GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
  if (!reply) return;  // cancelled, or a service without it: nothing is known of it
  const gchar* name = nullptr;
  g_variant_get(reply.get(), "(&s&s&s&s)", &name, nullptr, nullptr, nullptr);
  static_cast<DbusNotifier*>(data)->body_click_to_service_ = g_strcmp0(name, "gnome-shell") == 0;
}

void DbusNotifier::show_on_main(DesktopNotification notification, NotificationCallbacks callbacks) {
  auto now = queue_.add({std::move(notification), std::move(callbacks)});
  if (now) send(std::move(*now));
}

void DbusNotifier::send(NotificationQueue::Entry entry) {
  if (bus_) {
    ask_capabilities(std::move(entry));
    return;
  }
  // The session bus connection is shared process-wide and usually open already.
  get_session_bus(cancellable_.get(), [this, entry = std::move(entry)](
                                          GDBusConnection* bus, const GError* error) mutable {
    if (!bus) {
      if (entry.callbacks.on_result)
        entry.callbacks.on_result(make_error("no session bus: " + error_text(error)));
      sent(nullptr);
      return;
    }
    connected(bus);
    ask_capabilities(std::move(entry));
  });
}

// The notification's calls are over, answered or not: the next one waiting goes.
void DbusNotifier::sent(std::unique_ptr<Pending> pending) {
  if (pending) end_ring_of_play(pending->ring_play);  // a ring whose notification never showed
  if (auto next = queue_.finished()) send(std::move(*next));
}

void DbusNotifier::ask_capabilities(NotificationQueue::Entry entry) {
  auto pending = std::make_unique<Pending>(Pending{this, std::move(entry)});
  g_dbus_connection_call(bus_.get(), kService, kPath, kInterface, "GetCapabilities", nullptr,
                         G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                         cancellable_.get(), &DbusNotifier::capabilities_arrived,
                         pending.release());
}

namespace {

// The reply of a finished call, or null when it failed: its error goes to the caller's result
// callback. A cancelled call (the notifier is gone) gives nothing and reports nothing.
template <class PendingCall>
std::optional<GVariantPtr> finish_call(GObject* source, GAsyncResult* result,
                                       PendingCall& pending) {
  GError* raw_error = nullptr;
  GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error));
  GErrorPtr error(raw_error);
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return std::nullopt;
  if (timed_out(error.get())) {
    log(LogLevel::Warn, "shell::notifications",
        "the notification service did not answer in " + std::to_string(kCallTimeoutMs / 1000) +
            " s");
  }
  if (!reply && pending.entry.callbacks.on_result) {
    pending.entry.callbacks.on_result(make_error(error_text(error.get())));
  }
  return reply;
}

}  // namespace

void DbusNotifier::capabilities_arrived(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  const auto reply = finish_call(source, result, *pending);
  if (!reply) return;
  auto* self = pending->self;
  if (!*reply) {
    self->sent(std::move(pending));
    return;
  }
  std::vector<std::string> capabilities;
  GVariantIter* iter = nullptr;
  g_variant_get(reply->get(), "(as)", &iter);
  for (const gchar* name = nullptr; g_variant_iter_next(iter, "&s", &name);) {
    capabilities.emplace_back(name);
  }
  g_variant_iter_free(iter);

  const auto& n = pending->entry.notification;
  // Services that play sounds play them once: a ring that loops is played here, when its first
  // play starts; else the service plays its own sound.
  if (n.ring_for.count() > 0 && !n.sound.empty()) pending->ring_play = self->start_ring(n.sound);
  pending->owner_generation = self->owner_generation_;
  // Built before the call's arguments hand the pending notification over.
  // The shell finds the program to bring forward by the desktop entry the notification names.
  pending->body_click_to_service = self->body_click_to_service_ && !n.desktop_entry.empty();
  GVariant* parameters =
      notify_parameters(n, capabilities, pending->ring_play != 0, pending->body_click_to_service);
  g_dbus_connection_call(self->bus_.get(), kService, kPath, kInterface, "Notify", parameters,
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                         self->cancellable_.get(), &DbusNotifier::notify_answered,
                         pending.release());
}

void DbusNotifier::notify_answered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  const auto reply = finish_call(source, result, *pending);
  if (!reply) return;
  auto* self = pending->self;
  if (*reply) {
    guint32 id = 0;
    g_variant_get(reply->get(), "(u)", &id);
    if (pending->entry.callbacks.on_result) pending->entry.callbacks.on_result(Status{});
    // Shown by a service that has gone since: its id may already be another notification's.
    if (pending->owner_generation == self->owner_generation_) self->remember(id, *pending);
  }
  self->sent(std::move(pending));
}

void DbusNotifier::remember(std::uint32_t id, Pending& pending) {
  closed(id);  // the service gave the id again: the notification it named is gone
  remembered_order_.push_back(id);
  auto& shown = shown_[id];
  shown.callbacks = std::move(pending.entry.callbacks);
  shown.body_click_to_service =
      pending.body_click_to_service &&
      std::ranges::any_of(pending.entry.notification.actions,
                          [](const auto& action) { return action.key == kDefaultAction; });
  if (pending.ring_play && ring_ && ring_->play_id == pending.ring_play) {
    ring_->notification = id;
    pending.ring_play = 0;  // the ring is the notification's now
  }
  if (const auto limit = pending.entry.notification.ring_for; limit.count() > 0) {
    // A call that nobody answered is missed: its notification goes, so it cannot hide a later
    // one on desktops that keep urgent notifications up until they are closed.
    struct Timer {
      DbusNotifier* self;
      std::uint32_t notification;
    };
    shown.close_timer = g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(limit.count()),
        [](gpointer data) -> gboolean {
          const auto& [self, notification] = *static_cast<Timer*>(data);
          if (const auto found = self->shown_.find(notification); found != self->shown_.end()) {
            found->second.close_timer = 0;  // this source is removed as it returns
            self->close_unanswered(notification);
          }
          return G_SOURCE_REMOVE;
        },
        new Timer{this, id}, [](gpointer data) { delete static_cast<Timer*>(data); });
  }
  while (shown_.size() > kRemembered) closed(remembered_order_.front());
}

void DbusNotifier::close_unanswered(std::uint32_t id) {
  call_dbus(bus_.get(), {kService, kPath, kInterface, "CloseNotification"},
            g_variant_new("(u)", id), nullptr, kCallTimeoutMs, cancellable_.get(),
            [](GVariantPtr reply, const GError* error) {
              if (!reply) {
                log(LogLevel::Warn, "shell::notifications",
                    "an unanswered notification was not closed: " + error_text(error));
              }
            });
  closed(id);
}

void DbusNotifier::on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* signal, GVariant* parameters, gpointer data) {
  auto* self = static_cast<DbusNotifier*>(data);
  if (g_strcmp0(signal, "ActionInvoked") == 0 &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const gchar* key = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &key);
    self->action_invoked(id, key);
  } else if (g_strcmp0(signal, "ActivationToken") == 0 &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const gchar* token = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &token);
    self->activation_token_given(id, token);
  } else if (g_strcmp0(signal, "NotificationClosed") == 0 &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0, reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    if (reason == kDismissedByUser) {
      self->closed_by_user(id);
    } else {
      self->closed(id);
    }
  }
}

void DbusNotifier::on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar*, GVariant* parameters, gpointer data) {
  auto* self = static_cast<DbusNotifier*>(data);
  self->forget_all();
  const gchar* new_owner = nullptr;
  if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) {
    g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &new_owner);
  }
  if (new_owner && *new_owner) self->ask_server_information();  // another service: who is it
}

void DbusNotifier::forget_all() {
  ++owner_generation_;
  body_click_to_service_ = false;
  while (!remembered_order_.empty()) closed(remembered_order_.front());
}

void DbusNotifier::action_invoked(std::uint32_t id, const std::string& key) {
  const auto found = shown_.find(id);
  if (found == shown_.end()) return;  // another program's notification, or long forgotten
  stop_ring(id);
  // The shell closes the notification after the action, as after a click on its body: that
  // close, and the window coming forward for the action, are no click of their own.
  found->second.body_click_to_service = false;
  // The click may bring the window forward: the desktop allows it with the token it sent first.
  remember_activation_token(std::exchange(found->second.activation_token, {}));
  // The handler may show another notification: call a copy, not the map's entry.
  auto on_action = found->second.callbacks.on_action;
  if (on_action) on_action(key);
}

void DbusNotifier::activation_token_given(std::uint32_t id, const std::string& token) {
  const auto found = shown_.find(id);
  if (found != shown_.end()) found->second.activation_token = token;
}

void DbusNotifier::closed_by_user(std::uint32_t id) {
  const auto found = shown_.find(id);
  if (found != shown_.end() && found->second.body_click_to_service) {
    // Dismissed, or clicked: the shell brings the program forward for a click, as it closes the
    // notification, or by a launch that follows within moments.
    when_brought_forward(kBroughtForwardWithin, [alive = std::weak_ptr(lifetime_),
                                                 on_action = found->second.callbacks.on_action] {
      if (!alive.expired() && on_action) on_action(kDefaultAction);
    });
  }
  closed(id);
}

void DbusNotifier::closed(std::uint32_t id) {
  const auto found = shown_.find(id);
  if (found == shown_.end()) return;
  stop_ring(id);
  if (found->second.close_timer) g_source_remove(found->second.close_timer);
  shown_.erase(found);
  std::erase(remembered_order_, id);
}

bool DbusNotifier::can_ring() {
  if (!sounds_ && ca_context_create(&sounds_) != CA_SUCCESS) sounds_ = nullptr;
  return sounds_ != nullptr;
}

std::uint32_t DbusNotifier::start_ring(const std::string& sound) {
  end_ring();  // the newer notification takes the ring over
  if (!can_ring()) {
    log(LogLevel::Warn, "shell::notifications",
        "the sound library does not start: the notification service plays its own sound");
    return 0;
  }
  ring_ = Ring{0, sound, ++last_play_id_};
  const int played = play_ring();
  if (played == CA_SUCCESS) return ring_->play_id;
  // No sound device, or no such sound in the sound themes.
  log(LogLevel::Warn, "shell::notifications",
      std::string("the ring cannot play here (") + ca_strerror(played) +
          "): the notification service plays its own sound");
  ring_.reset();
  return 0;
}

int DbusNotifier::play_ring() {
  ca_proplist* props = nullptr;
  ca_proplist_create(&props);
  ca_proplist_sets(props, CA_PROP_EVENT_ID, ring_->sound.c_str());
  ca_proplist_sets(props, CA_PROP_MEDIA_ROLE, "event");
  const int played =
      ca_context_play_full(sounds_, ring_->play_id, props, &DbusNotifier::ring_finished, this);
  ca_proplist_destroy(props);
  return played;
}

void DbusNotifier::ring_finished(ca_context*, std::uint32_t play_id, int code, void* data) {
  if (code != CA_SUCCESS) return;  // cancelled or failed: the ring is over
  auto* self = static_cast<DbusNotifier*>(data);
  // Called on the sound library's own thread, which the notifier's destructor ends before its
  // members go; the task may still run after that.
  post_to_main([self, play_id, alive = std::weak_ptr(self->lifetime_)] {
    if (alive.expired()) return;
    if (!self->ring_ || self->ring_->play_id != play_id) return;
    if (self->play_ring() != CA_SUCCESS) self->end_ring();  // the device went: nothing to repeat
  });
}

void DbusNotifier::stop_ring(std::uint32_t notification) {
  if (ring_ && ring_->notification == notification) end_ring();
}

void DbusNotifier::end_ring_of_play(std::uint32_t play_id) {
  if (play_id && ring_ && ring_->play_id == play_id) end_ring();
}

void DbusNotifier::end_ring() {
  if (!ring_) return;
  if (sounds_) ca_context_cancel(sounds_, ring_->play_id);
  ring_.reset();
}

}  // namespace shell::gtk
