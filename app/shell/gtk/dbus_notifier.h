// Desktop notifications through the freedesktop notification service on the session bus
// (org.freedesktop.Notifications), with a ring through the sound theme where the service plays
// no sounds itself.
#pragma once

#include <canberra.h>
#include <gio/gio.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

  // The Notify call's arguments for a service with these capabilities; exposed for tests.
  static GVariant* notify_parameters(const DesktopNotification& notification,
                                     const std::vector<std::string>& capabilities);

 private:
  struct Pending;
  struct Shown {
    NotificationCallbacks callbacks;
    std::string activation_token;  // given by the service just before an action
    bool ringing = false;
    guint ring_timeout = 0;  // ends the ring after its longest time
  };

  void connected(GDBusConnection* bus);
  void show_on_main(DesktopNotification notification, NotificationCallbacks callbacks);
  void ask_capabilities(DesktopNotification notification, NotificationCallbacks callbacks);
  static void capabilities_arrived(GObject* source, GAsyncResult* result, gpointer data);
  static void notify_answered(GObject* source, GAsyncResult* result, gpointer data);
  static void on_signal(GDBusConnection*, const gchar* sender, const gchar* path,
                        const gchar* interface, const gchar* signal, GVariant* parameters,
                        gpointer self);
  static void on_owner_changed(GDBusConnection*, const gchar* sender, const gchar* path,
                               const gchar* interface, const gchar* signal, GVariant* parameters,
                               gpointer self);
  void remember(std::uint32_t id, Pending& pending, bool ring_here);
  void action_invoked(std::uint32_t id, const std::string& key);
  void activation_token_given(std::uint32_t id, const std::string& token);
  void closed(std::uint32_t id);
  void forget_all();

  void start_ring(std::uint32_t id, const std::string& sound);
  void play_ring(std::uint32_t id);
  void stop_ring(std::uint32_t id);
  static void ring_finished(ca_context*, std::uint32_t id, int code, void* self);

  GObjectPtr<GCancellable> cancellable_ = adopt(g_cancellable_new());
  GObjectPtr<GDBusConnection> bus_;
  guint signal_subscription_ = 0;
  guint owner_subscription_ = 0;
  // Ids are the service's own: a new owner of its name numbers from 1 again, so every id is
  // forgotten when the owner changes, and a call answered across the change is not remembered.
  std::uint64_t owner_generation_ = 0;
  ca_context* sounds_ = nullptr;
  std::map<std::uint32_t, Shown> shown_;
  std::deque<std::uint32_t> remembered_order_;  // oldest first
  std::map<std::uint32_t, std::string> ring_sounds_;
};

}  // namespace shell::gtk
