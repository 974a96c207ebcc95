#include "notifications/notify.h"

#include <algorithm>
#include <array>
#include <utility>

#include "common/logging.h"
#include "common/text.h"
#include "config/settings.h"
#include "notifications/toast.h"
#include "window/frame.h"

namespace vesperia::notify {

SeenIds SEEN_IDS;

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTitles{{
    {"dm", "Mensaje nuevo"},
    {"live", "En directo ahora"},
    {"lunas", "Varev"},
    {"staff", "Equipo de VESPERIA"},
    {"report", "Tu reporte"},
    {"mission", "Misión completada"},
    {"welcome", "¡Bienvenido a VESPERIA!"},
    {"new_video", "Vídeo nuevo"},
    {"wall_post", "Nuevo mensaje en tu tablón"},
    {"wall_reply", "Te han respondido en un tablón"},
    {"redemption", "Tu canje"},
    {"prediction", "Predicción"},
    {"moderation", "Aviso de moderación"},
    {"achievement", "¡Logro desbloqueado!"},
    {"channel_team", "Equipo del canal"},
    {"group_message", "Mensaje de grupo"},
    {"support_reply", "Respuesta de soporte"},
    {"night_reminder", "Recordatorio de tu Noche"},
    {"friend_request", "Solicitud de amistad"},
    {"friend_accepted", "Nueva amistad"},
    {"partner_application", "Solicitud de partner"},
    {"watch_together_invite", "Invitación a Verur Aredovod"},
}};

constexpr std::string_view kDefaultTitle = "VESPERIA";

std::size_t char_count(std::string_view text) {
  return static_cast<std::size_t>(std::ranges::count_if(
      text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// "Llamada de " + the caller's name: the text before the first " te está" or " ha iniciado",
// when there is 1 to 40 characters of it.
std::string call_title(std::string_view body) {
  std::size_t marker = std::string_view::npos;
  for (std::string_view word : {" te está", " ha iniciado"}) {
    marker = std::min(marker, body.find(word));
  }
  if (marker == std::string_view::npos || marker == 0) return "Llamada";
  const auto name = body.substr(0, marker);
  if (char_count(name) > kCallerNameLimit) return "Llamada";
  return "Llamada de " + std::string(name);
}

// Visible, focused and not minimised; a failed query counts against.
bool has_focus(shell::Window& window) {
  return window.is_visible().value_or(false) && window.is_focused().value_or(false) &&
         !window.is_minimized().value_or(false);
}

}  // namespace

std::string to_json(const Notification& notification) {
  nlohmann::ordered_json json;
  json["source"] = notification.source;
  json["id"] = notification.id;
  json["kind"] = notification.kind ? nlohmann::ordered_json(*notification.kind) : nullptr;
  json["title"] = notification.title;
  json["body"] = notification.body;
  json["href"] = notification.href ? nlohmann::ordered_json(*notification.href) : nullptr;
  // Page texts are not checked for UTF-8 on the way in: replace what is broken.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool SeenIds::first_time(const std::string& id) {
  std::lock_guard lock(lock_);
  if (std::ranges::find(ids_, id) != ids_.end()) return false;
  ids_.push_back(id);
  if (ids_.size() > limit_) ids_.pop_front();
  return true;
}

void notify_app(shell::App& app, const std::string& title, const std::string& body) {
  toast::show_toast(app, frame::kSiteLabel, {"app", title, body, {}, {}, nullptr});
}

bool notify_page(shell::App& app, const std::string& webview_label, std::uint64_t page_id,
                 const std::string& title, const std::string& body) {
  if (!notifications_enabled(app, "page")) return false;
  log_info(target::kNotify, "notification (page) shown");
  request_attention(app);
  toast::show_toast(app, webview_label,
                    {"page", first_chars(title, kPageTitleLimit), first_chars(body, kBodyLimit),
                     std::nullopt, std::nullopt, page_id});
  return true;
}

void notify_realtime(shell::App& app, const realtime::RealtimeRow& row) {
  if (!SEEN_IDS.first_time(row.id)) return;
  if (!notifications_enabled(app, row.kind)) return;
  if (app_has_focus(app)) {
    log_info(target::kNotify, "notification " + row.kind + " not shown: VESPERIA has the focus");
    return;
  }
  log_info(target::kNotify, "notification " + row.kind + " (realtime) shown");
  request_attention(app);
  toast::show_toast(
      app, frame::kSiteLabel,
      {"realtime", title_for_kind(row.kind, row.body), row.body, row.kind, row.href, row.id});
}

void show_tray_hint_once(shell::App& app) {
  if (settings::get(app).tray_hint_shown || !frame::tray_icon_shown(app)) return;
  (void)settings::modify(app, [](settings::Settings& s) { s.tray_hint_shown = true; });
  notify_app(app, "VESPERIA sigue abierto",
             "Lo tienes en la bandeja del sistema, junto al reloj, y te seguirá avisando. Para "
             "cerrarlo del todo: clic derecho › Salir.");
}

bool notifications_enabled(shell::App& app, std::string_view what) {
  const bool enabled = settings::get(app).desktop_notifications;
  if (!enabled) {
    log_info(target::kNotify,
             "notification " + std::string(what) + " not shown: desktop notifications off");
  }
  return enabled;
}

bool app_has_focus(shell::App& app) {
  return std::ranges::any_of(app.all_windows(),
                             [](const auto& window) { return window && has_focus(*window); });
}

void request_attention(shell::App& app) {
  auto main = app.window(frame::kMainLabel);
  if (!main) return;
  const auto visible = main->is_visible();
  if (!visible || !*visible) return;
  if (main->is_focused().value_or(false)) return;
  (void)main->request_attention();
}

std::string title_for_kind(std::string_view kind, std::string_view body) {
  if (kind == "call") return call_title(body);
  const auto found =
      std::ranges::find(kTitles, kind, &std::pair<std::string_view, std::string_view>::first);
  return std::string(found == kTitles.end() ? kDefaultTitle : found->second);
}

}  // namespace vesperia::notify
