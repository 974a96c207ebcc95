// Desktop notifications through the freedesktop notification service on the session bus
// (org.freedesktop.Notifications). Rings are played here, through the sound theme, whatever the
// service can play: one notification rings at a time, until it is answered or closed. Where the
// ring cannot play here, the service is asked for its own sound instead. A ringing notification
// left unanswered is closed once its ring time is over.
#pragma once

#include <canberra.h>
#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../notification_queue.h"
#include "../notifications.h"
#include "gobject_ptr.h"

namespace shell::gtk {

class DbusNotifier final : public Notifier {
 public:
  DbusNotifier() = default;
  ~DbusNotifier() override;
  DbusNotifier(const DbusNotifier&) = delete;
  DbusNotifier& operator=(const DbusNotifier&) = delete;

  void show(DesktopNotification notification, NotificationCallbacks callbacks) override;

  // The Notify call's arguments for a service with these capabilities, for a notification whose
  // ring this notifier plays itself or not; exposed for tests.
  // `body_click_to_service`: the service answers a click on the body itself (see below), so the
  // notification offers it no action of its own.
  static GVariant* notify_parameters(const DesktopNotification& notification,
                                     const std::vector<std::string>& capabilities,
                                     bool rung_here = false, bool body_click_to_service = false);

 private:
  struct Pending;
  struct Shown {
    NotificationCallbacks callbacks;
    std::string activation_token;  // given by the service just before an action
    bool body_click_to_service = false;
    guint close_timer = 0;  // closes a ringing notification left unanswered
  };
  // The one ring playing: a newer ringing notification takes it over.
  struct Ring {
    std::uint32_t notification = 0;  // 0 until the service has given the notification its id
    std::string sound;
    std::uint32_t play_id = 0;  // the sound library's id of this ring's plays
  };

  void connected(GDBusConnection* bus);
  void show_on_main(DesktopNotification notification, NotificationCallbacks callbacks);
  void send(NotificationQueue::Entry entry);
  void sent(std::unique_ptr<Pending> pending);
  void ask_capabilities(NotificationQueue::Entry entry);
  static void capabilities_arrived(GObject* source, GAsyncResult* result, gpointer data);
  static void notify_answered(GObject* source, GAsyncResult* result, gpointer data);
  static void on_signal(GDBusConnection*, const gchar* sender, const gchar* path,
                        const gchar* interface, const gchar* signal, GVariant* parameters,
                        gpointer self);
  static void on_owner_changed(GDBusConnection*, const gchar* sender, const gchar* path,
                               const gchar* interface, const gchar* signal, GVariant* parameters,
                               gpointer self);
  void remember(std::uint32_t id, Pending& pending);
  void action_invoked(std::uint32_t id, const std::string& key);
  void activation_token_given(std::uint32_t id, const std::string& token);
  void close_unanswered(std::uint32_t id);
  void closed(std::uint32_t id);
  void closed_by_user(std::uint32_t id);
  void forget_all();
  void ask_server_information();
  static void server_information_arrived(GObject* source, GAsyncResult* result, gpointer data);

  bool can_ring();
  // Starts the ring with its first play: the ring's play id, or 0 when it cannot play here.
  std::uint32_t start_ring(const std::string& sound);
  int play_ring();
  void stop_ring(std::uint32_t notification);
  void end_ring_of_play(std::uint32_t play_id);
  void end_ring();
  static void ring_finished(ca_context*, std::uint32_t play_id, int code, void* self);

  GObjectPtr<GCancellable> cancellable_ = adopt(g_cancellable_new());
  GObjectPtr<GDBusConnection> bus_;
  guint signal_subscription_ = 0;
  guint owner_subscription_ = 0;
  // Ids are the service's own: a new owner of its name numbers from 1 again, so every id is
  // forgotten when the owner changes, and a call answered across the change is not remembered.
  std::uint64_t owner_generation_ = 0;
  // GNOME Shell brings a program forward only for a click on the body of a notification that has
  // no action for it, naming the program's desktop entry: its buttons give no activation token,
  // and it refuses a token the program makes itself. There the body click is left to the shell,
  // which tells the program nothing but that the notification closed; the click is known by the
  // program being brought forward at that moment.
  bool body_click_to_service_ = false;
  ca_context* sounds_ = nullptr;
  NotificationQueue queue_;
  std::map<std::uint32_t, Shown> shown_;
  std::deque<std::uint32_t> remembered_order_;  // oldest first
  std::optional<Ring> ring_;
  // Tasks posted to the main loop from the sound library's thread hold this weakly, so one that
  // arrives after the notifier is gone does nothing.
  std::shared_ptr<const int> lifetime_ = std::make_shared<const int>(0);
  std::uint32_t last_play_id_ = 0;
};

}  // namespace shell::gtk
