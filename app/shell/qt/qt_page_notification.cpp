/*
 * Wraps one engine notification in a handle and gives each new one to a view. present() makes the
 * handle, tries the known views in order, and lets the handle go if none matches. A handle ends in
 * one of two ways, by close() from its owner or by closed_by_page() from the engine's signal, and
 * both leave notification_ null, which the other methods check.
 */
#include "qt_page_notification.h"

#include <QObject>
#include <QUrl>
#include <QWebEngineProfile>
#include <utility>

#include "qt_webview.h"
#include "shell/core/permissions.h"

namespace shell::qt {

QtPageNotification::QtPageNotification(std::unique_ptr<QWebEngineNotification> notification)
    : notification_(std::move(notification)) {
  closed_ = QObject::connect(notification_.get(), &QWebEngineNotification::closed,
                             [this] { closed_by_page(); });
}

QtPageNotification::~QtPageNotification() {
  close();
}

std::string QtPageNotification::title() const {
  return notification_ ? notification_->title().toStdString() : "";
}

std::string QtPageNotification::body() const {
  return notification_ ? notification_->message().toStdString() : "";
}

void QtPageNotification::report_shown() {
  if (notification_) notification_->show();
}

void QtPageNotification::report_clicked() {
  if (notification_) notification_->click();
}

std::string QtPageNotification::origin() const {
  if (!notification_) return "";
  return notification_->origin()
      .toString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment |
                QUrl::StripTrailingSlash)
      .toStdString();
}

void QtPageNotification::close() {
  if (!notification_) return;
  // Disconnected before closing, so closed_by_page() cannot run once notification_ has been
  // emptied.
  QObject::disconnect(closed_);
  // Moved to a local first: calls arriving during close() find the handle already empty, and the
  // object is destroyed on return.
  const auto notification = std::move(notification_);
  notification->close();
}

void QtPageNotification::closed_by_page() {
  QObject::disconnect(closed_);
  // Deleted from the event loop: the engine is still inside the object's signal.
  notification_.release()->deleteLater();
}

void PageNotificationPresenter::attach(QWebEngineProfile& profile) {
  profile.setNotificationPresenter([this](std::unique_ptr<QWebEngineNotification> notification) {
    present(std::move(notification));
  });
}

void PageNotificationPresenter::add(std::weak_ptr<QtWebView> view) {
  // Dead views are dropped only here; present() skips those that expired since.
  std::erase_if(views_, [](const auto& known) { return known.expired(); });
  views_.push_back(std::move(view));
}

void PageNotificationPresenter::present(std::unique_ptr<QWebEngineNotification> notification) {
  auto handle = std::make_shared<QtPageNotification>(std::move(notification));
  const auto origin = handle->origin();
  // Registration order decides when two views show the same origin.
  for (const auto& known : views_) {
    const auto view = known.lock();
    if (!view || !view->page() || !view->page_notification_handler()) continue;
    if (!same_origin(origin, view->page()->url().toString(QUrl::FullyEncoded).toStdString())) {
      continue;
    }
    view->present_page_notification(std::move(handle));
    return;
  }
  // `handle` closes it as it goes.
}

}  // namespace shell::qt
