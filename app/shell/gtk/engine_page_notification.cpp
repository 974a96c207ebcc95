/*
 * Wraps one engine notification until the application or the page ends it. The reference in
 * notification_ doubles as the sign of life: close and on_closed both empty it and disconnect the
 * signal, so just one of them does the work, and later calls do nothing or give empty text.
 */
#include "engine_page_notification.h"

#include <utility>

namespace shell::gtk {
namespace {

std::string text(const gchar* value) {
  return value ? value : "";
}

}  // namespace

EnginePageNotification::EnginePageNotification(WebKitNotification* notification)
    : notification_(retain(notification)),
      closed_handler_(g_signal_connect(notification, "closed", G_CALLBACK(on_closed), this)) {}

std::string EnginePageNotification::title() const {
  return notification_ ? text(webkit_notification_get_title(notification_.get())) : "";
}

std::string EnginePageNotification::body() const {
  return notification_ ? text(webkit_notification_get_body(notification_.get())) : "";
}

void EnginePageNotification::report_clicked() {
  if (notification_) webkit_notification_clicked(notification_.get());
}

void EnginePageNotification::close() {
  if (!notification_) return;
  const auto notification = std::move(notification_);
  // Disconnected before closing, so that the engine's closed signal does not come back into
  // on_closed.
  g_signal_handler_disconnect(notification.get(), closed_handler_);
  webkit_notification_close(notification.get());
}

void EnginePageNotification::on_closed(WebKitNotification* notification, gpointer data) {
  auto* self = static_cast<EnginePageNotification*>(data);
  g_signal_handler_disconnect(notification, self->closed_handler_);
  // The reference moves to an idle source, which drops it after the emission has finished.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE, [](gpointer) { return gboolean(G_SOURCE_REMOVE); },
      self->notification_.release(), g_object_unref);
}

}  // namespace shell::gtk
