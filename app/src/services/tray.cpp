/*
 * Builds the tray icon with its menu and carries out what the user picks there. build_tray
 * registers a TrayItems state holding handles to the changeable entries; later calls look that
 * state up and leave the menu alone when it is absent. Clicks come back as id strings, so an id
 * has to read the same in menu_entries, in build_tray's item lookups and in handle_menu_event.
 * Check marks are set from what was really stored or registered, not from the click.
 */
#include "services/tray.h"

#include "common/logging.h"
#include "notifications/notify.h"
#include "services/ptt.h"
#include "services/updates.h"
#include "shell/platform.h"
#include "window/frame.h"

namespace vesperia::tray {
namespace {

using Kind = shell::MenuEntry::Kind;

shell::MenuEntry item(const char* id, const char* label) {
  return {Kind::Item, id, label, false};
}

shell::MenuEntry check(const char* id, std::string label, bool checked) {
  return {Kind::Check, id, std::move(label), checked};
}

shell::MenuEntry separator() {
  return {Kind::Separator, "", "", false};
}

// A failed query counts as off: the entry is shown unchecked, and a click then tries to switch
// autostart on.
bool autostart_registered(shell::App& app) {
  return app.autostart_enabled().value_or(false);
}

std::shared_ptr<TrayItems> items(shell::App& app) {
  return app.states().state<TrayItems>();
}

void set_check(const std::shared_ptr<shell::MenuItem>& item, bool checked) {
  if (item) (void)item->set_checked(checked);
}

void toggle_autostart(shell::App& app, const TrayItems& handles) {
  const bool registered = autostart_registered(app);
  if (const auto changed = app.set_autostart(!registered); !changed) {
    log_warn(target::kTray, "autostart not changed: " + changed.error().message);
  }
  // Asks again instead of assuming success. If autostart was off and switching it on failed, this
  // reads off and clears a mark the click may have set.
  set_check(handles.autostart, autostart_registered(app));
}

// Flips one setting and shows its stored value, which wins over what the click did to the mark.
void toggle_setting(shell::App& app, const std::shared_ptr<shell::MenuItem>& handle,
                    bool settings::Settings::*field) {
  // The flip starts from the stored value, not from the mark: with false stored, one click stores
  // true and the mark is set to true.
  const auto now =
      settings::modify(app, [field](settings::Settings& s) { s.*field = !(s.*field); });
  set_check(handle, now.*field);
}

void reload_site(shell::App& app) {
  auto main = app.window(frame::kMainLabel);
  if (auto site = main ? main->webview(frame::kSiteLabel) : nullptr) (void)site->reload();
}

}  // namespace

std::string push_to_talk_label(const std::string& shortcut) {
  return "Pulsar para hablar (" + shortcut + ") \u00B7 beta";
}

std::vector<shell::MenuEntry> menu_entries(const settings::Settings& settings, bool autostart) {
  return {
      item("open", "Abrir VESPERIA"),
      item("hide", "Ocultar ventana"),
      separator(),
      check("autostart", std::string(shell::kStartWithSystemLabel), autostart),
      check("notifications", "Notificaciones de escritorio", settings.desktop_notifications),
      check("close_to_tray", "Al cerrar, seguir en la bandeja", settings.close_to_tray),
      check("minimize_to_tray", "Al minimizar, ocultar en la bandeja", settings.minimize_to_tray),
      check("push_to_talk", push_to_talk_label(settings.push_to_talk_shortcut),
            settings.push_to_talk),
      separator(),
      item("test", "Probar una notificación"),
      item("reload", "Recargar"),
      item("update", "Buscar actualizaciones"),
      separator(),
      item("quit", "Salir de VESPERIA"),
  };
}

shell::Status build_tray(shell::App& app) {
  shell::TrayConfig config;
  config.id = kIconId;
  config.tooltip = kTooltip;
  config.menu = menu_entries(settings::get(app), autostart_registered(app));
  // The three callbacks keep a reference to the app, so it has to outlive the tray.
  config.on_menu = [&app](const std::string& id) { handle_menu_event(app, id); };
  config.on_event = [&app](const shell::TrayEvent& event) { handle_tray_event(app, event); };
  config.on_status = [&app](const shell::Status& shown) {
    if (shown) {
      frame::on_tray_shown(app);
      return;
    }
    log_warn(target::kTray, "tray icon not shown: " + shown.error().message);
    frame::on_tray_lost(app);
  };
  auto tray = app.create_tray(std::move(config));
  // Nothing is registered on this path, so icon_shown answers false and the later setters find no
  // handles. The caller reports the failure; on_status above covers one that comes after creation.
  if (!tray) return tray.error();
  auto& icon = *tray;
  app.states().manage(std::make_shared<TrayItems>(TrayItems{
      icon, icon->item("autostart"), icon->item("notifications"), icon->item("close_to_tray"),
      icon->item("minimize_to_tray"), icon->item("push_to_talk"), icon->item("update")}));
  return {};
}

void handle_menu_event(shell::App& app, const std::string& id) {
  const auto handles = items(app);
  // Without the registered handles no id is acted on, not even those that need no handle, such as
  // "open" and "quit".
  if (!handles) return;
  using S = settings::Settings;
  if (id == "open") {
    frame::reveal_main(app);
  } else if (id == "hide") {
    frame::hide_main(app);
  } else if (id == "autostart") {
    toggle_autostart(app, *handles);
  } else if (id == "notifications") {
    toggle_setting(app, handles->notifications, &S::desktop_notifications);
  } else if (id == "close_to_tray") {
    toggle_setting(app, handles->close_to_tray, &S::close_to_tray);
  } else if (id == "minimize_to_tray") {
    toggle_setting(app, handles->minimize_to_tray, &S::minimize_to_tray);
  } else if (id == "push_to_talk") {
    settings::modify(app, [](S& s) { s.push_to_talk = !s.push_to_talk; });
    // Unlike the other settings, the mark waits for the callback: registering the key can fail and
    // clear the setting again, and the answer may come after this function has returned.
    ptt::apply(app, [&app](bool on) { show_push_to_talk(app, on); });
  } else if (id == "test") {
    notify::notify_app(app, "Notificaciones de VESPERIA",
                       "Así te avisaremos de mensajes, llamadas y directos.");
  } else if (id == "reload") {
    reload_site(app);
  } else if (id == "update") {
    updates::update_action(app);
  } else if (id == "quit") {
    quit(app);
  }
}

void quit(shell::App& app) {
  app.exit(0);
}

void handle_tray_event(shell::App& app, const shell::TrayEvent& event) {
  using E = shell::TrayEvent;
  // Reacts to the release alone, so a press and release of the left button reveals the window
  // once, not twice.
  if (event.kind == E::Kind::Click && event.button == E::Button::Left &&
      event.state == E::ButtonState::Up) {
    frame::reveal_main(app);
  }
}

bool icon_shown(shell::App& app) {
  const auto handles = items(app);
  return handles && handles->tray && handles->tray->shown();
}

void show_push_to_talk(shell::App& app, bool on) {
  if (const auto handles = items(app)) set_check(handles->push_to_talk, on);
}

void set_update_text(shell::App& app, const std::string& text) {
  const auto handles = items(app);
  if (handles && handles->update) (void)handles->update->set_text(text);
}

}  // namespace vesperia::tray
