// A web view's navigation, new windows and permissions: decided before any request leaves, from
// what the engine reports (the frame, a redirect, the user's gesture).
#include <QWebEngineNewWindowRequest>

#include "qt_context.h"
#include "qt_webview.h"
#include "shell/api/log.h"

namespace shell::qt {
namespace {

std::string address_of(const QUrl& url) {
  return url.toString(QUrl::FullyEncoded).toStdString();
}

std::vector<PermissionKind> permission_kinds(QWebEnginePage::Feature feature) {
  switch (feature) {
    case QWebEnginePage::MediaAudioCapture:
      return {PermissionKind::Microphone};
    case QWebEnginePage::MediaVideoCapture:
      return {PermissionKind::Camera};
    case QWebEnginePage::MediaAudioVideoCapture:
      return {PermissionKind::Microphone, PermissionKind::Camera};
    case QWebEnginePage::Geolocation:
      return {PermissionKind::Geolocation};
    case QWebEnginePage::Notifications:
      return {PermissionKind::Notifications};
    case QWebEnginePage::DesktopVideoCapture:
    case QWebEnginePage::DesktopAudioVideoCapture:
      return {PermissionKind::DisplayCapture};
    case QWebEnginePage::MouseLock:
      return {PermissionKind::PointerLock};
  }
  return {PermissionKind::Other};
}

}  // namespace

void QtWebView::connect_policy() {
  page_->on_navigation_request = [this](const QUrl& url, QWebEnginePage::NavigationType type,
                                        bool main_frame) {
    const bool gesture = type == QWebEnginePage::NavigationTypeLinkClicked ||
                         type == QWebEnginePage::NavigationTypeFormSubmitted;
    const auto decision = navigation_.before_navigation(*this, address_of(url), gesture);
    if (!decision.go_on) return false;
    // The engine names the frame: the main frame's refused document stops here, before its
    // request leaves, and is judged as that frame's.
    if (decision.hold && main_frame) {
      navigation_.held_stopped(*this, decision.hold->id);
      return false;
    }
    return true;
  };
  QObject::connect(page_.data(), &QWebEnginePage::newWindowRequested, page_.data(),
                   [this](QWebEngineNewWindowRequest& request) {
                     auto opened = std::dynamic_pointer_cast<QtWebView>(navigation_.new_window(
                         *this, address_of(request.requestedUrl()), request.isUserInitiated()));
                     if (opened && opened->page()) request.openIn(opened->page());
                   });
  QObject::connect(page_.data(), &QWebEnginePage::featurePermissionRequested, page_.data(),
                   [this](const QUrl& origin, QWebEnginePage::Feature feature) {
                     auto decision = PermissionDecision::Allow;
                     for (const auto kind : permission_kinds(feature)) {
                       const auto answer =
                           config_.on_permission
                               ? config_.on_permission(*this,
                                                       PermissionRequest{kind, address_of(origin)})
                               : PermissionDecision::Default;
                       if (answer != PermissionDecision::Allow) decision = PermissionDecision::Deny;
                     }
                     page_->setFeaturePermission(origin, feature,
                                                 decision == PermissionDecision::Allow
                                                     ? QWebEnginePage::PermissionGrantedByUser
                                                     : QWebEnginePage::PermissionDeniedByUser);
                   });
}

}  // namespace shell::qt
