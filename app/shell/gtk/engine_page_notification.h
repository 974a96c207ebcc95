// The engine's notification object, handed to the application as a page's notification.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "shell/api/shell.h"
#include "shell/linux/gobject_ptr.h"

namespace shell::gtk {

// The engine keeps each notification it hands over, texts and all, until it is closed, so this
// handle closes it once the application lets go of the handle, and lets go of the engine's
// object itself as soon as the page that made it is gone.
class EnginePageNotification final : public PageNotification {
 public:
  explicit EnginePageNotification(WebKitNotification* notification);
  ~EnginePageNotification() override { close(); }
  EnginePageNotification(const EnginePageNotification&) = delete;
  EnginePageNotification& operator=(const EnginePageNotification&) = delete;

  std::string title() const override;
  std::string body() const override;
  // The engine raises the show event itself once the notification is handed over, whether a
  // toast shows or not; it has no way to wait for the application (README).
  void report_shown() override {}
  void report_clicked() override;

  // The page that made it is gone: no click can reach it any more.
  void close();

 private:
  // The page closed it, or the engine did with the page: let go of it, once its signal is over.
  static void on_closed(WebKitNotification* notification, gpointer data);

  GObjectPtr<WebKitNotification> notification_;
  gulong closed_handler_;
};

}  // namespace shell::gtk
