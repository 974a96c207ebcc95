#include "qt_tray.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <string>
#include <vector>

#include "qt_display.h"
#include "shell/api/log.h"
#include "shell/linux/main_thread.h"
#include "shell/linux/sni_tray.h"

namespace shell::qt {
namespace {

using gtk::call_on_main;

constexpr std::string_view kLogTarget = "shell::tray";
// How often a tray that has not shown the icon looks again for an XEmbed tray on the display.
constexpr auto kXembedPoll = std::chrono::seconds(2);

// The application's window icon as the item's images: ARGB32 in network byte order.
std::vector<gtk::IconImage> icon_images() {
  std::vector<gtk::IconImage> images;
  const QIcon icon = QApplication::windowIcon();
  for (const QSize& size : icon.availableSizes()) {
    const QImage image = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
    gtk::IconImage out{image.width(), image.height(), {}};
    out.argb.reserve(static_cast<std::size_t>(image.width()) * image.height() * 4);
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QRgb pixel = image.pixel(x, y);
        out.argb.insert(
            out.argb.end(),
            {static_cast<std::uint8_t>(qAlpha(pixel)), static_cast<std::uint8_t>(qRed(pixel)),
             static_cast<std::uint8_t>(qGreen(pixel)), static_cast<std::uint8_t>(qBlue(pixel))});
      }
    }
    images.push_back(std::move(out));
  }
  return images;
}

// One entry of the menu. It exists from the start, whichever kind of tray then shows it, and
// keeps its state so that the menu built once the desktop has answered shows the latest.
class QtTrayItem final : public MenuItem {
 public:
  QtTrayItem(const MenuEntry& entry, const std::unique_ptr<gtk::SniTray>* sni)
      : id_(entry.id), text_(entry.label), checked_(entry.checked), sni_(sni) {}

  std::string id() const override { return id_; }
  const std::string& text() const { return text_; }
  bool checked() const { return checked_; }

  Status set_checked(bool checked) override {
    return call_on_main([&]() -> Status {
      checked_ = checked;
      if (sni_ && *sni_) (*sni_)->show_checked(id_, checked_);
      if (action_) action_->setChecked(checked_);
      return {};
    });
  }

  Status set_text(const std::string& text) override {
    return call_on_main([&]() -> Status {
      text_ = text;
      if (sni_ && *sni_) (*sni_)->show_text(id_, text_);
      if (action_) action_->setText(QString::fromStdString(text_));
      return {};
    });
  }

  void show_in_menu(QAction* action) { action_ = action; }
  void leave_tray() {
    action_ = nullptr;
    sni_ = nullptr;
  }

 private:
  std::string id_;
  std::string text_;
  bool checked_;
  const std::unique_ptr<gtk::SniTray>* sni_;  // the tray's item, while the tray lives
  QPointer<QAction> action_;
};

class QtTray final : public Tray {
 public:
  explicit QtTray(TrayConfig config) : config_(std::move(config)) {
    for (const auto& entry : config_.menu) {
      if (entry.kind != MenuEntry::Kind::Separator) {
        items_.push_back(std::make_shared<QtTrayItem>(entry, &sni_));
      }
    }
  }
  ~QtTray() override {
    for (const auto& item : items_) item->leave_tray();
    sni_.reset();
    drop_fallback();
  }
  QtTray(const QtTray&) = delete;
  QtTray& operator=(const QtTray&) = delete;

  void start() {
    // The application may keep the tray past the event loop, when Qt's objects must be gone.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &guard_, [this] { drop_fallback(); });
    gtk::SniTrayConfig sni;
    sni.id = config_.id;
    sni.tooltip = config_.tooltip;
    sni.menu = config_.menu;
    sni.on_menu = [this](const std::string& id) { chosen(id); };
    sni.on_event = [this](const TrayEvent& event) { report(event); };
    sni.icon_images = icon_images;
    sni.on_first_answer = [this](const Status& status) { item_answered(status); };
    sni.on_shown_late = [this] { item_shown_late(); };
    sni.shown_elsewhere = [this] { return shown_ == Shown::InXembedTray; };
    sni_ = gtk::start_sni_tray(std::move(sni));
  }

  std::shared_ptr<MenuItem> item(const std::string& id) override {
    for (const auto& item : items_) {
      if (item->id() == id) return item;
    }
    return nullptr;
  }
  bool shown() const override { return shown_ != Shown::No; }

 private:
  enum class Shown { SettingUp, AsItem, InXembedTray, No };

  void item_answered(const Status& status) {
    if (!status) {
      fall_back(status.error().message);
      return;
    }
    shown_ = Shown::AsItem;
    ready({});
  }

  void item_shown_late() {
    // The icon waiting for a system tray is not needed any more.
    drop_fallback();
    shown_ = Shown::AsItem;
    shown_late("a StatusNotifierWatcher appeared on the session bus");
  }

  void fall_back(const std::string& why) {
    // The XEmbed tray is an X11 thing; a Wayland desktop's tray speaks StatusNotifierItem only.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
      shown_ = Shown::No;
      ready(make_error(why + " (no XEmbed tray on Wayland)"));
      return;
    }
    // Qt's icon goes to a StatusNotifierWatcher whenever one is on the bus, asking it while the
    // event loop waits: after one refused (or never answered) the item, it is left alone.
    const bool watcher_on_bus =
        !why.starts_with("no StatusNotifierWatcher") && !why.starts_with("no session bus");
    const bool tray_present = xembed_tray_present();
    if (!watcher_on_bus) show_fallback();
    if (tray_present && !watcher_on_bus) {
      shown_ = Shown::InXembedTray;
      ready({});
      return;
    }
    shown_ = Shown::No;
    ready(make_error(why + (tray_present ? " (and the system tray's icon would go to that watcher)"
                                         : " and no system tray on the display")));
    if (watcher_on_bus) return;
    // Qt's icon docks in the first tray that starts; this notices when one has.
    poll_ = std::make_unique<QTimer>();
    QObject::connect(poll_.get(), &QTimer::timeout, [this] {
      if (shown_ != Shown::No || !xembed_tray_present()) return;
      shown_ = Shown::InXembedTray;
      poll_->stop();
      shown_late("a system tray appeared on the display");
    });
    poll_->start(kXembedPoll);
  }

  void show_fallback() {
    menu_ = std::make_unique<QMenu>();
    for (const auto& entry : config_.menu) {
      if (entry.kind == MenuEntry::Kind::Separator) {
        menu_->addSeparator();
        continue;
      }
      const auto item = item_for(entry);
      auto* action = menu_->addAction(QString::fromStdString(item->text()));
      if (entry.kind == MenuEntry::Kind::Check) {
        action->setCheckable(true);
        action->setChecked(item->checked());
      }
      QObject::connect(action, &QAction::triggered, [this, id = entry.id] { chosen(id); });
      item->show_in_menu(action);
    }
    icon_ = std::make_unique<QSystemTrayIcon>(QApplication::windowIcon());
    icon_->setToolTip(QString::fromStdString(config_.tooltip));
    icon_->setContextMenu(menu_.get());
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated,
                     [this](QSystemTrayIcon::ActivationReason reason) { activated(reason); });
    icon_->show();
  }

  // Qt reports a finished click: it is the press and the release the application reads.
  void activated(QSystemTrayIcon::ActivationReason reason) {
    using E = TrayEvent;
    switch (reason) {
      case QSystemTrayIcon::Trigger:
        report({E::Kind::Click, E::Button::Left, E::ButtonState::Down});
        report({E::Kind::Click, E::Button::Left, E::ButtonState::Up});
        break;
      case QSystemTrayIcon::DoubleClick:
        report({E::Kind::DoubleClick, E::Button::Left, E::ButtonState::Down});
        break;
      case QSystemTrayIcon::MiddleClick:
        report({E::Kind::Click, E::Button::Middle, E::ButtonState::Up});
        break;
      case QSystemTrayIcon::Context:
        report({E::Kind::Click, E::Button::Right, E::ButtonState::Up});
        break;
      case QSystemTrayIcon::Unknown:
        break;
    }
  }

  void drop_fallback() {
    poll_.reset();
    for (const auto& item : items_) item->show_in_menu(nullptr);
    icon_.reset();
    menu_.reset();
  }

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
  std::shared_ptr<QtTrayItem> item_for(const MenuEntry& entry) const {
    for (const auto& item : items_) {
      if (item->id() == entry.id) return item;
    }
    return nullptr;
  }

  TrayConfig config_;
  std::vector<std::shared_ptr<QtTrayItem>> items_;
  std::unique_ptr<gtk::SniTray> sni_;
  Shown shown_ = Shown::SettingUp;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> icon_;
  std::unique_ptr<QTimer> poll_;
  QObject guard_;  // the tray's connections, gone with it
};

}  // namespace

Result<std::shared_ptr<Tray>> create_qt_tray(TrayConfig config) {
  auto tray = std::make_shared<QtTray>(std::move(config));
  tray->start();
  return std::shared_ptr<Tray>(tray);
}

}  // namespace shell::qt
