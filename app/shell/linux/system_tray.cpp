#include "shell/linux/system_tray.h"

#include <utility>

#include "shell/api/log.h"
#include "shell/linux/main_thread.h"

namespace shell::gtk {
namespace {

constexpr std::string_view kLogTarget = "shell::tray";

class SystemTray;

// One entry of the menu. It exists from the start, whichever kind of tray then shows it, and
// keeps its state so that the menu built once the desktop has answered shows the latest.
class TrayItem final : public MenuItem {
 public:
  TrayItem(const MenuEntry& entry, SystemTray* tray)
      : id_(entry.id), text_(entry.label), checked_(entry.checked), tray_(tray) {}

  std::string id() const override { return id_; }
  const std::string& text() const { return text_; }
  bool checked() const { return checked_; }

  Status set_checked(bool checked) override;
  Status set_text(const std::string& text) override;

  // The tray is going away: nothing shows the entry any more.
  void leave_tray() { tray_ = nullptr; }

 private:
  std::string id_;
  std::string text_;
  bool checked_;
  SystemTray* tray_;  // while the tray lives
};

// Neither kind waits for the bus or the display's tray: both answer on the main loop.
class SystemTray final : public Tray {
 public:
  SystemTray(TrayConfig config, SystemTrayParts parts);
  ~SystemTray() override;
  SystemTray(const SystemTray&) = delete;
  SystemTray& operator=(const SystemTray&) = delete;

  void start(std::function<std::vector<IconImage>()> icon_images);

  std::shared_ptr<MenuItem> item(const std::string& id) override { return item_for(id); }
  bool shown() const override { return shown_ != Shown::No; }

  // Shows an entry's change in whatever shows the menu.
  void show_text(const std::string& id, const std::string& text);
  void show_checked(const std::string& id, bool checked);

 private:
  void item_answered(const Status& status);
  void item_shown_late();
  void fall_back(const std::string& why);
  void fallback_docked();
  std::vector<MenuEntry> menu_as_it_stands() const;

  void ready(const Status& status) const {
    if (config_.on_status) config_.on_status(status);
  }
  void shown_late(const char* how) const {
    log(LogLevel::Info, kLogTarget, std::string("tray icon shown: ") + how);
    ready({});
  }
  void report(const TrayEvent& event) const {
    if (config_.on_event) config_.on_event(event);
  }
  void chosen(const std::string& id) const {
    if (config_.on_menu) config_.on_menu(id);
  }
  std::shared_ptr<TrayItem> item_for(const std::string& id) const {
    for (const auto& item : items_) {
      if (item->id() == id) return item;
    }
    return nullptr;
  }

  TrayConfig config_;
  std::vector<std::shared_ptr<TrayItem>> items_;
  std::unique_ptr<SniTray> sni_;
  std::unique_ptr<TrayFallback> fallback_;
  // What shows the icon. While no tray does, both kinds are watched for until one starts: the
  // watcher's name on the bus, and the toolkit's icon, which docks in the first system tray.
  enum class Shown { SettingUp, AsItem, InXembedTray, No };
  Shown shown_ = Shown::SettingUp;
};

SystemTray::SystemTray(TrayConfig config, SystemTrayParts parts) : config_(std::move(config)) {
  for (const auto& entry : config_.menu) {
    if (entry.kind != MenuEntry::Kind::Separator) {
      items_.push_back(std::make_shared<TrayItem>(entry, this));
    }
  }
  fallback_ = parts.make_fallback({
      .on_menu = [this](const std::string& id) { chosen(id); },
      .on_event = [this](const TrayEvent& event) { report(event); },
      .on_docked = [this] { fallback_docked(); },
  });
}

SystemTray::~SystemTray() {
  for (const auto& item : items_) item->leave_tray();
  sni_.reset();
  fallback_->drop();
}

void SystemTray::start(std::function<std::vector<IconImage>()> icon_images) {
  SniTrayConfig sni;
  sni.id = config_.id;
  sni.tooltip = config_.tooltip;
  sni.menu = config_.menu;
  sni.on_menu = [this](const std::string& id) { chosen(id); };
  sni.on_event = [this](const TrayEvent& event) { report(event); };
  sni.icon_images = std::move(icon_images);
  sni.on_first_answer = [this](const Status& status) { item_answered(status); };
  sni.on_shown_late = [this] { item_shown_late(); };
  sni.shown_elsewhere = [this] { return shown_ == Shown::InXembedTray; };
  sni_ = start_sni_tray(std::move(sni));
}

Status TrayItem::set_checked(bool checked) {
  return call_on_main([&]() -> Status {
    checked_ = checked;
    if (tray_) tray_->show_checked(id_, checked_);
    return {};
  });
}

Status TrayItem::set_text(const std::string& text) {
  return call_on_main([&]() -> Status {
    text_ = text;
    if (tray_) tray_->show_text(id_, text_);
    return {};
  });
}

void SystemTray::show_text(const std::string& id, const std::string& text) {
  if (sni_) sni_->show_text(id, text);
  fallback_->show_text(id, text);
}

void SystemTray::show_checked(const std::string& id, bool checked) {
  if (sni_) sni_->show_checked(id, checked);
  fallback_->show_checked(id, checked);
}

void SystemTray::item_answered(const Status& status) {
  if (!status) {
    fall_back(status.error().message);
    return;
  }
  shown_ = Shown::AsItem;
  ready({});
}

void SystemTray::item_shown_late() {
  // The icon waiting for a system tray is not needed any more.
  fallback_->drop();
  shown_ = Shown::AsItem;
  shown_late("a StatusNotifierWatcher appeared on the session bus");
}

void SystemTray::fall_back(const std::string& why) {
  // The XEmbed tray is an X11 thing; a Wayland desktop's tray speaks StatusNotifierItem only.
  if (!fallback_->possible()) {
    shown_ = Shown::No;
    ready(make_error(why + " (no XEmbed tray on Wayland)"));
    return;
  }
  const bool may_show = fallback_->may_show(why);
  const bool tray_present = fallback_->tray_present();
  // Shown even without a system tray: the icon docks in the first one that starts.
  if (may_show) fallback_->show(config_.tooltip, menu_as_it_stands(), tray_present);
  if (may_show && tray_present) {
    shown_ = Shown::InXembedTray;
    ready({});
    return;
  }
  shown_ = Shown::No;
  ready(make_error(why + (tray_present ? " (and the system tray's icon would go to that watcher)"
                                       : " and no system tray on the display")));
}

void SystemTray::fallback_docked() {
  if (shown_ != Shown::No) return;
  shown_ = Shown::InXembedTray;
  shown_late("a system tray appeared on the display");
}

std::vector<MenuEntry> SystemTray::menu_as_it_stands() const {
  auto menu = config_.menu;
  for (auto& entry : menu) {
    if (const auto item = item_for(entry.id); item && entry.kind != MenuEntry::Kind::Separator) {
      entry.label = item->text();
      entry.checked = item->checked();
    }
  }
  return menu;
}

}  // namespace

std::shared_ptr<Tray> start_system_tray(TrayConfig config, SystemTrayParts parts) {
  auto icon_images = std::move(parts.icon_images);
  auto tray = std::make_shared<SystemTray>(std::move(config), std::move(parts));
  tray->start(std::move(icon_images));
  return tray;
}

}  // namespace shell::gtk
