#include "notifications/hooks.h"

#include <algorithm>

#include "common/logging.h"
#include "notifications/notify.h"
#include "notifications/realtime.h"
#include "window/frame.h"

namespace vesperia::hooks {

std::atomic<std::uint64_t> NEXT_PAGE_ID = 1;

namespace {

// The page notifications of this thread: only the user-interface thread ever has any.
thread_local PageNotifications PAGE_NOTIFICATIONS;

// Wraps the page's WebSocket constructor so every socket gets a first message listener. Keeps
// its own references to what it uses, so later page scripts cannot detach it. Only text frames
// that can carry a new row cross to the application: the reader wants "postgres_changes" in
// them, so heartbeats and the other channel traffic stay in the page.
constexpr std::string_view kObserverScript = R"JS((function () {
  'use strict';
  const Native = window.WebSocket;
  if (typeof Native !== 'function') return;
  const construct = Reflect.construct, listen = EventTarget.prototype.addEventListener;
  const stringify = JSON.stringify, then = Promise.prototype.then, ignore = function () {};
  const apply = Reflect.apply, includes = String.prototype.includes;
  const forward = function (event) {
    const data = event.data;
    if (typeof data !== 'string' || !apply(includes, data, ['postgres_changes'])) return;
    const channel = window.__SHELL_IPC__;
    if (!channel) return;
    const params = stringify({ response: { opcode: 1, payloadData: data } });
    then.call(channel.invoke('vesperia_socket_frame', { params: params }), ignore, ignore);
  };
  window.WebSocket = new Proxy(Native, {
    construct: function (target, args, newTarget) {
      const socket = construct(target, args, newTarget);
      listen.call(socket, 'message', forward);
      return socket;
    },
  });
})();)JS";

}  // namespace

void PageNotifications::add(std::uint64_t id,
                            std::shared_ptr<shell::PageNotification> notification) {
  entries_.push_back({id, std::move(notification)});
  if (entries_.size() > limit_) entries_.pop_front();
}

bool PageNotifications::click(std::uint64_t id) {
  const auto found =
      std::ranges::find_if(entries_, [id](const Entry& entry) { return entry.id == id; });
  if (found == entries_.end()) return false;
  auto notification = std::move(found->notification);
  entries_.erase(found);
  if (notification) notification->report_clicked();
  return true;
}

std::string_view socket_observer_script() {
  return kObserverScript;
}

void install_hooks(shell::App& app, shell::WebView& site) {
  const auto label = site.label();
  const auto pages = site.on_page_notification(
      [&app, label](std::shared_ptr<shell::PageNotification> notification) {
        on_page_notification(app, label, std::move(notification));
      });
  if (!pages) log_warn(target::kHooks, "page notifications not handled: " + pages.error().message);

  const auto fullscreen =
      site.on_fullscreen_changed([&app](bool on) { frame::on_fullscreen(app, on); });
  if (!fullscreen) {
    log_warn(target::kHooks, "fullscreen not followed: " + fullscreen.error().message);
  }
}

shell::Result<nlohmann::ordered_json> on_socket_frame(shell::App& app,
                                                      const shell::CommandCall& call) {
  const auto params = call.args.is_object() ? call.args.find("params") : call.args.end();
  if (params == call.args.end() || !params->is_string()) {
    return shell::make_error("invalid args for " + std::string(kSocketFrameCommand));
  }
  if (auto row = realtime::read_frame(params->get_ref<const std::string&>())) {
    notify::notify_realtime(app, *row);
  }
  return nlohmann::ordered_json(nullptr);
}

void on_page_notification(shell::App& app, const std::string& webview_label,
                          std::shared_ptr<shell::PageNotification> notification) {
  if (!notification) return;
  const auto title = notification->title();
  const auto body = notification->body();
  const auto id = NEXT_PAGE_ID.fetch_add(1);
  // Kept whatever follows: a notification not shown can still be clicked in a later toast.
  PAGE_NOTIFICATIONS.add(id, notification);
  if (notify::notify_page(app, webview_label, id, title, body)) notification->report_shown();
}

void report_page_click(std::uint64_t id) {
  (void)PAGE_NOTIFICATIONS.click(id);
}

}  // namespace vesperia::hooks
