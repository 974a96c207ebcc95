// A desktop notification service of the test's own on the session's bus: it owns
// org.freedesktop.Notifications, records every notification it is asked to show, and lets the
// test press the notifications' buttons or close them, as a user would. Like GNOME Shell, it keeps
// one banner on screen until that notification is closed, the later ones waiting behind it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "result.h"

namespace e2e {

struct ReceivedNotification {
  std::uint32_t id = 0;
  std::string app_name, icon, summary, body;
  std::vector<std::string> actions;          // key, label, key, label …
  std::map<std::string, std::string> hints;  // each value in GVariant text form
  std::int32_t expire = -1;
  std::chrono::steady_clock::time_point received;
};

class NotificationServer {
 public:
  // Serves on the bus at `bus_address` once it owns the name; `capabilities` are announced.
  static Result<std::unique_ptr<NotificationServer>> start(const std::string& bus_address,
                                                           std::vector<std::string> capabilities = {
                                                               "actions", "body", "body-markup",
                                                               "sound"}) {
    return start(bus_address, std::move(capabilities), false);
  }
  // A service that has hung: it owns the name, takes every call and never answers one.
  static Result<std::unique_ptr<NotificationServer>> start_hung(const std::string& bus_address);
  // Stops serving and leaves the bus, which gives up the name: a service that exits.
  ~NotificationServer();
  NotificationServer(const NotificationServer&) = delete;
  NotificationServer& operator=(const NotificationServer&) = delete;

  std::vector<ReceivedNotification> received() const;
  // Waits until at least `count` notifications have arrived; returns them.
  std::vector<ReceivedNotification> wait_for(std::size_t count, std::chrono::milliseconds timeout);
  // The user picks the action (then the notification closes, as servers do); a service of a
  // Wayland desktop first sends an activation token for the window the click brings forward.
  void press(std::uint32_t id, const std::string& action, const std::string& activation_token = {});
  // The user closes the notification without picking an action.
  void dismiss(std::uint32_t id);

  // GNOME Shell 43's notification service: it names itself "gnome-shell", never sends an
  // activation token, and answers a click on a notification's body itself.
  static Result<std::unique_ptr<NotificationServer>> start_gnome_shell(
      const std::string& bus_address);
  // The user clicks the notification's body, as GNOME Shell answers it: a notification with a
  // "default" action gets only that action invoked; one without brings forward the program its
  // "desktop-entry" hint names (`bring_forward` gets that name; the shell launches the program
  // when it shows no window) and tells it nothing. Either way the notification then closes.
  void click_body(std::uint32_t id, const std::function<void(const std::string&)>& bring_forward);
  // The id the next notification gets, counting up from there (services wrap around, too).
  void number_from(std::uint32_t id);
  // The notification on screen: the oldest one still open.
  std::optional<ReceivedNotification> banner() const;
  // The ids the client closed itself (CloseNotification), in order.
  std::vector<std::uint32_t> closed_by_client() const;
  // The calls a hung service has taken and not answered.
  std::size_t unanswered_calls() const;

  struct State;

 private:
  static Result<std::unique_ptr<NotificationServer>> start(const std::string& bus_address,
                                                           std::vector<std::string> capabilities,
                                                           bool hung);
  explicit NotificationServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace e2e
