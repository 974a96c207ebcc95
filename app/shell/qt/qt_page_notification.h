// The engine's notification object, handed to the application as a page's notification.
#pragma once

#include <QMetaObject>
#include <QPointer>
#include <QWebEngineNotification>
#include <memory>
#include <string>
#include <vector>

#include "shell/api/page_notification.h"

class QWebEngineProfile;

namespace shell::qt {

class QtWebView;

// The profile's notification presenter hands each notification over to this handle, so the
// engine shows nothing of its own. The page's object sees the show event only once the
// application reports it shown, and the notification closed once the handle goes; when the page
// closes it first (or its document goes), the handle lets go of the engine's object at once.
class QtPageNotification final : public PageNotification {
 public:
  explicit QtPageNotification(std::unique_ptr<QWebEngineNotification> notification);
  ~QtPageNotification() override;
  QtPageNotification(const QtPageNotification&) = delete;
  QtPageNotification& operator=(const QtPageNotification&) = delete;

  std::string title() const override;
  std::string body() const override;
  void report_shown() override;
  void report_clicked() override;

  // The page's origin ("scheme://host[:port]"), as the engine reports it; empty once closed.
  std::string origin() const;
  // The document that made it is gone: no click can reach it any more.
  void close();

 private:
  // The page closed it: let go of it once its signal is over.
  void closed_by_page();

  std::unique_ptr<QWebEngineNotification> notification_;
  QMetaObject::Connection closed_;
};

// The profile's notification presenter: the engine has one for all its pages and does not say
// which page made a notification, so each goes to the first view taking them over whose page is
// of the notification's origin. One that no view takes is closed unshown.
class PageNotificationPresenter {
 public:
  // Takes over the profile's notifications; the presenter outlives the profile.
  void attach(QWebEngineProfile& profile);
  // A view whose handler takes over its pages' notifications.
  void add(std::weak_ptr<QtWebView> view);

 private:
  void present(std::unique_ptr<QWebEngineNotification> notification);

  std::vector<std::weak_ptr<QtWebView>> views_;
};

}  // namespace shell::qt
