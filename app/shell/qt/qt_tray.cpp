#include "qt_tray.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <map>
#include <string>
#include <vector>

#include "qt_display.h"
#include "shell/linux/system_tray.h"

namespace shell::qt {
namespace {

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

// Qt's system tray icon, which on X11 docks in an XEmbed tray, now or once one starts.
class QtTrayIcon final : public gtk::TrayFallback {
 public:
  explicit QtTrayIcon(gtk::TrayFallbackEvents events) : events_(std::move(events)) {
    // The application may keep the tray past the event loop, when Qt's objects must be gone.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &guard_, [this] { drop(); });
  }
  ~QtTrayIcon() override { drop(); }
  QtTrayIcon(const QtTrayIcon&) = delete;
  QtTrayIcon& operator=(const QtTrayIcon&) = delete;

  bool possible() const override { return QGuiApplication::platformName() == QLatin1String("xcb"); }
  bool tray_present() const override { return xembed_tray_present(); }
  // Qt's icon goes to a StatusNotifierWatcher whenever one is on the bus, asking it while the
  // event loop waits: after one refused (or never answered) the item, it is left alone.
  bool may_show(const std::string& why) const override {
    return why.starts_with("no StatusNotifierWatcher") || why.starts_with("no session bus");
  }
  void show(const std::string& tooltip, const std::vector<MenuEntry>& menu,
            bool tray_present) override;

  void drop() override {
    poll_.reset();
    actions_.clear();
    icon_.reset();
    menu_.reset();
  }

  void show_text(const std::string& id, const std::string& text) override {
    if (auto* action = action_for(id)) action->setText(QString::fromStdString(text));
  }
  void show_checked(const std::string& id, bool checked) override {
    if (auto* action = action_for(id)) action->setChecked(checked);
  }

 private:
  void activated(QSystemTrayIcon::ActivationReason reason) const;
  void watch_for_a_tray();
  QAction* action_for(const std::string& id) const {
    const auto found = actions_.find(id);
    return found == actions_.end() ? nullptr : found->second.data();
  }
  void report(const TrayEvent& event) const {
    if (events_.on_event) events_.on_event(event);
  }

  gtk::TrayFallbackEvents events_;
  std::unique_ptr<QMenu> menu_;
  std::map<std::string, QPointer<QAction>> actions_;  // the menu's entries by id
  std::unique_ptr<QSystemTrayIcon> icon_;
  std::unique_ptr<QTimer> poll_;
  QObject guard_;  // the icon's connections, gone with it
};

void QtTrayIcon::show(const std::string& tooltip, const std::vector<MenuEntry>& menu,
                      bool tray_present) {
  menu_ = std::make_unique<QMenu>();
  for (const auto& entry : menu) {
    if (entry.kind == MenuEntry::Kind::Separator) {
      menu_->addSeparator();
      continue;
    }
    auto* action = menu_->addAction(QString::fromStdString(entry.label));
    if (entry.kind == MenuEntry::Kind::Check) {
      action->setCheckable(true);
      action->setChecked(entry.checked);
    }
    QObject::connect(action, &QAction::triggered, [this, id = entry.id] {
      if (events_.on_menu) events_.on_menu(id);
    });
    actions_[entry.id] = action;
  }
  icon_ = std::make_unique<QSystemTrayIcon>(QApplication::windowIcon());
  icon_->setToolTip(QString::fromStdString(tooltip));
  icon_->setContextMenu(menu_.get());
  QObject::connect(icon_.get(), &QSystemTrayIcon::activated,
                   [this](QSystemTrayIcon::ActivationReason reason) { activated(reason); });
  icon_->show();
  if (!tray_present) watch_for_a_tray();
}

// Qt's icon docks in the first tray that starts; this notices when one has.
void QtTrayIcon::watch_for_a_tray() {
  poll_ = std::make_unique<QTimer>();
  QObject::connect(poll_.get(), &QTimer::timeout, [this] {
    if (!xembed_tray_present()) return;
    poll_->stop();
    if (events_.on_docked) events_.on_docked();
  });
  poll_->start(kXembedPoll);
}

// Qt reports a finished click: it is the press and the release the application reads.
void QtTrayIcon::activated(QSystemTrayIcon::ActivationReason reason) const {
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

}  // namespace

Result<std::shared_ptr<Tray>> create_qt_tray(TrayConfig config) {
  return gtk::start_system_tray(
      std::move(config),
      {icon_images, [](gtk::TrayFallbackEvents events) -> std::unique_ptr<gtk::TrayFallback> {
         return std::make_unique<QtTrayIcon>(std::move(events));
       }});
}

}  // namespace shell::qt
