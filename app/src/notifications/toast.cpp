#include "notifications/toast.h"

#include <chrono>
#include <vector>

#include "build_config.h"
#include "common/logging.h"
#include "notifications/hooks.h"
#include "window/frame.h"

namespace vesperia::toast {
namespace {

using namespace std::chrono_literals;

constexpr auto kRingLimit = 60s;
constexpr std::string_view kAccept = "accept";
constexpr std::string_view kDecline = "decline";

bool has_buttons(const notify::Notification& record) {
  return record.kind == "call" || record.kind == "friend_request";
}

std::string xml_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (i > start) parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// The web view with this label in any window.
std::shared_ptr<shell::WebView> find_webview(shell::App& app, const std::string& label) {
  for (const auto& window : app.all_windows()) {
    if (!window) continue;
    if (auto view = window->webview(label)) return view;
  }
  return nullptr;
}

// Brings back the window holding the web view: the main window with its site view, or a pop-up.
void reveal_window_of(shell::App& app, shell::WebView& view) {
  const auto label = view.window_label();
  if (label == frame::kMainLabel) {
    frame::reveal_main(app);
    return;
  }
  auto window = app.window(label);
  if (!window) return;
  if (window->is_minimized().value_or(false)) (void)window->unminimize();
  (void)window->show();
  (void)window->set_focus();
  (void)view.set_focus();
}

void deliver_page_click(shell::App& app, const std::string& label,
                        const notify::Notification& record) {
  if (auto view = find_webview(app, label)) reveal_window_of(app, *view);
  if (!record.id.is_number_unsigned()) return;
  const auto id = record.id.get<std::uint64_t>();
  app.run_on_main_thread([id] { hooks::report_page_click(id); });
}

void deliver_realtime_click(shell::App& app, const std::string& label,
                            const notify::Notification& record,
                            const std::optional<std::string>& action) {
  auto view = find_webview(app, label);
  if (!view) view = find_webview(app, frame::kSiteLabel);
  if (!view) return;
  if (action != kDecline) reveal_window_of(app, *view);
  const auto evaluated = view->evaluate_script(activate_script(record, action));
  if (!evaluated) {
    log_warn(target::kNotify, "notification click not delivered: " + evaluated.error().message);
  }
}

}  // namespace

std::string toast_xml(const notify::Notification& record, unsigned system_major_version) {
  const bool call = record.kind == "call";
  std::string xml = call ? R"(<toast duration="long" scenario="incomingCall">)" : "<toast>";
  xml += "<visual><binding template=\"";
  xml += system_major_version <= 6 ? "ToastText04" : "ToastGeneric";
  xml += "\"><text id=\"1\">" + xml_escaped(record.title) + "</text>";
  xml += "<text id=\"2\">" + xml_escaped(record.body) + "</text></binding></visual>";
  if (call) xml += R"(<audio src="ms-winsoundevent:Notification.Looping.Call" loop="true"/>)";
  if (has_buttons(record)) {
    xml += R"(<actions><action content="Aceptar" arguments="accept"/>)"
           R"(<action content="Rechazar" arguments="decline"/></actions>)";
  }
  xml += "</toast>";
  return xml;
}

std::string toast_app_id(std::optional<std::string_view> folder, std::string_view identifier) {
  if (folder) {
    const auto parts = path_components(*folder);
    if (parts.size() >= 2 && parts[parts.size() - 2] == "target" &&
        (parts.back() == "debug" || parts.back() == "release")) {
      return std::string(kPowerShellAppId);
    }
  }
  return std::string(identifier);
}

std::string toast_app_id(shell::App& app) {
  // Start-up gives the process no identity of its own exactly when it runs from target\.
  if (const auto identity = app.process_identity()) return *identity;
  return std::string(kPowerShellAppId);
}

shell::DesktopNotification desktop_notification(shell::App& app,
                                                const notify::Notification& record) {
  shell::DesktopNotification n;
  n.app_name = std::string(build::kProductName);
  n.summary = record.title;
  n.body = record.body;
  n.icon = std::string(build::kIdentifier);
  n.desktop_entry = app.process_identity().value_or("");
  n.actions.push_back({shell::kDefaultAction, "Abrir"});
  if (has_buttons(record)) {
    n.actions.push_back({std::string(kAccept), "Aceptar"});
    n.actions.push_back({std::string(kDecline), "Rechazar"});
  }
  if (record.kind == "call") {
    n.urgency = shell::NotificationUrgency::Critical;
    n.category = "call.incoming";
    n.expire = 0ms;
    n.sound = "phone-incoming-call";
    n.ring_for = kRingLimit;
  }
  return n;
}

std::string activate_script(const notify::Notification& record,
                            const std::optional<std::string>& action) {
  const std::string action_json =
      action
          ? nlohmann::json(*action).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
          : "null";
  return "window.__VESPERIA_DESKTOP__ && window.__VESPERIA_DESKTOP__.activate(" +
         notify::to_json(record) + ", " + action_json + ");";
}

void show_toast(shell::App& app, const std::string& webview_label,
                const notify::Notification& record) {
  auto* notifier = app.notifier();
  if (!notifier) {
    log_warn(target::kNotify, "toast not shown: no desktop notification service");
    return;
  }
  shell::NotificationCallbacks callbacks;
  callbacks.on_action = [&app, webview_label, record](const std::string& key) {
    std::optional<std::string> action;
    if (!key.empty() && key != shell::kDefaultAction) action = key;
    on_toast_activated(app, webview_label, record, action);
  };
  callbacks.on_result = [](const shell::Status& shown) {
    if (!shown) log_warn(target::kNotify, "toast not shown: " + shown.error().message);
  };
  notifier->show(desktop_notification(app, record), std::move(callbacks));
}

void on_toast_activated(shell::App& app, const std::string& webview_label,
                        const notify::Notification& record,
                        const std::optional<std::string>& action) {
  log_info(target::kNotify, "notification " + record.kind.value_or(record.source) + " clicked (" +
                                action.value_or("body") + ")");
  if (record.source == "app") {
    frame::reveal_main(app);
  } else if (record.source == "page") {
    deliver_page_click(app, webview_label, record);
  } else {
    deliver_realtime_click(app, webview_label, record, action);
  }
}

}  // namespace vesperia::toast
