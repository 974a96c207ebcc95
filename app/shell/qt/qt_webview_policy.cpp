// A web view's navigation, new windows, permissions, full screen and the end of its engine
// process: decided before any request leaves, from what the engine reports (the frame, the
// user's activation) and the shell's navigation policy.
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <variant>

#include "qt_context.h"
#include "qt_page_notification.h"
#include "qt_webview.h"
#include "shell/api/log.h"
#include "shell/core/permission_answer.h"
#include "shell/core/permissions.h"

namespace shell::qt {
namespace {

constexpr std::string_view kLogTarget = "shell";
// How long a view whose engine process ended waits before it is brought back.
constexpr std::chrono::milliseconds kAfterProcessEnd{150};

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

// One answer for a feature that covers several kinds (a camera with its microphone): refused
// when any kind is, asked with the first question left when none is, allowed when all are.
PermissionOutcome combined(const std::vector<PermissionOutcome>& outcomes) {
  const auto is = [](PermissionAnswer answer) {
    return [answer](const PermissionOutcome& outcome) {
      const auto* given = std::get_if<PermissionAnswer>(&outcome);
      return given && *given == answer;
    };
  };
  if (outcomes.empty() || std::ranges::any_of(outcomes, is(PermissionAnswer::Deny))) {
    return PermissionAnswer::Deny;
  }
  const auto question = std::ranges::find_if(outcomes, [](const PermissionOutcome& outcome) {
    return std::holds_alternative<PermissionPrompt>(outcome);
  });
  return question == outcomes.end() ? PermissionOutcome{PermissionAnswer::Allow} : *question;
}

QWebEnginePage::PermissionPolicy policy_of(bool allowed) {
  return allowed ? QWebEnginePage::PermissionGrantedByUser : QWebEnginePage::PermissionDeniedByUser;
}

// A small question over the window; the page waits for the answer without blocking the loop.
// Closing the question refuses.
void ask_user(QWidget* parent, QtWebPage* page, const QUrl& origin, QWebEnginePage::Feature feature,
              const PermissionPrompt& prompt) {
  auto* box =
      new QMessageBox(QMessageBox::Question, QString::fromStdString(prompt.title),
                      QString::fromStdString(prompt.message), QMessageBox::NoButton, parent);
  auto* deny = box->addButton(QString::fromStdString(prompt.deny_label), QMessageBox::RejectRole);
  auto* allow = box->addButton(QString::fromStdString(prompt.allow_label), QMessageBox::AcceptRole);
  box->setDefaultButton(deny);
  box->setEscapeButton(deny);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  QObject::connect(box, &QMessageBox::finished, box,
                   [box, allow, page = QPointer<QtWebPage>(page), origin, feature](int) {
                     if (page)
                       page->setFeaturePermission(origin, feature,
                                                  policy_of(box->clickedButton() == allow));
                   });
  box->open();
}

ProcessEndReason end_reason(QWebEnginePage::RenderProcessTerminationStatus status) {
  switch (status) {
    // A process killed by a signal (the out-of-memory killer's, a crash's) ended as a crash does:
    // nothing of this application ends the engine's processes.
    case QWebEnginePage::CrashedTerminationStatus:
    case QWebEnginePage::AbnormalTerminationStatus:
    case QWebEnginePage::KilledTerminationStatus:
      return ProcessEndReason::Crashed;
    case QWebEnginePage::NormalTerminationStatus:
      break;
  }
  return ProcessEndReason::Unknown;
}

}  // namespace

void QtWebView::connect_policy() {
  auto* page = page_.data();
  page->on_navigation_request = [this](const QUrl& url, QWebEnginePage::NavigationType,
                                       bool main_frame) {
    return decide_navigation(url, main_frame);
  };
  QObject::connect(page, &QWebEnginePage::newWindowRequested, page,
                   [this](QWebEngineNewWindowRequest& request) { open_window(request); });
  QObject::connect(page, &QWebEnginePage::featurePermissionRequested, page,
                   [this](const QUrl& origin, QWebEnginePage::Feature feature) {
                     answer_permission(origin, feature);
                   });
  QObject::connect(
      page, &QWebEnginePage::fullScreenRequested, page,
      [this](QWebEngineFullScreenRequest request) { fullscreen_requested(std::move(request)); });
  QObject::connect(page, &QWebEnginePage::renderProcessTerminated, page,
                   [this](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
                     process_ended(status, code);
                   });
  if (config_.related_to) {
    // window.close() from a page that a page opened closes its window, as the user would.
    QObject::connect(page, &QWebEnginePage::windowCloseRequested, page, [this] {
      if (auto* window = view_ ? view_->window() : nullptr) window->close();
    });
  }
  // Pages of these origins may show notifications without asking: Notification.permission reads
  // "granted" from their first load. The profile keeps the grant; each page hands it over again.
  for (const auto& origin : context_.config().notification_origins) {
    page->setFeaturePermission(QUrl(QString::fromStdString(origin)), QWebEnginePage::Notifications,
                               QWebEnginePage::PermissionGrantedByUser);
  }
}

// Any frame's navigation, and again each redirect, before its request leaves. The engine names
// the frame but not the user's gesture: a navigation soon after the user's press or key in the
// view counts as the user's, once (navigation_policy.h).
bool QtWebView::decide_navigation(const QUrl& url, bool main_frame) {
  return navigation_.frame_navigation(*this, address_of(url), input_is_recent(), main_frame);
}

bool QtWebView::input_is_recent() const {
  // As long as the engine's own transient activation of a frame lasts.
  constexpr std::chrono::seconds kActivationLifespan{5};
  return last_input_ && std::chrono::steady_clock::now() - *last_input_ < kActivationLifespan;
}

void QtWebView::open_window(QWebEngineNewWindowRequest& request) {
  auto opened = std::dynamic_pointer_cast<QtWebView>(
      navigation_.new_window(*this, address_of(request.requestedUrl()), request.isUserInitiated()));
  // Not opened in any page: the engine drops the request and the page's window.open() gets null.
  if (!opened || !opened->page_) return;
  request.openIn(opened->page_);
  // The window takes the size the page asked for, and its position where the desktop lets a
  // program place its windows.
  auto* window = opened->view_ ? opened->view_->window() : nullptr;
  const QRect asked = request.requestedGeometry();
  if (!window) return;
  if (asked.width() > 0 && asked.height() > 0) window->resize(asked.size());
  if ((asked.x() != 0 || asked.y() != 0) &&
      QGuiApplication::platformName() != QLatin1String("wayland")) {
    window->move(asked.topLeft());
  }
}

// Only the page's own origin asks for the page's permissions: a frame of another origin gets
// none of them (the engine's permissions policy normally stops it before it asks at all).
void QtWebView::answer_permission(const QUrl& origin, QWebEnginePage::Feature feature) {
  const auto requester = address_of(origin);
  if (!same_origin(requester, address_of(page_->url()))) {
    page_->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
    return;
  }
  const auto& granted = context_.config().notification_origins;
  if (feature == QWebEnginePage::Notifications &&
      std::ranges::any_of(granted, [&](const auto& o) { return same_origin(o, requester); })) {
    page_->setFeaturePermission(origin, feature, QWebEnginePage::PermissionGrantedByUser);
    return;
  }
  std::vector<PermissionOutcome> outcomes;
  for (const auto kind : permission_kinds(feature)) {
    outcomes.push_back(shell::answer_permission(*this, config_, context_.permission_prompt,
                                                PermissionRequest{kind, requester}));
  }
  const auto outcome = combined(outcomes);
  if (const auto* prompt = std::get_if<PermissionPrompt>(&outcome)) {
    ask_user(view_ ? view_->window() : nullptr, page_, origin, feature, *prompt);
    return;
  }
  page_->setFeaturePermission(
      origin, feature, policy_of(std::get<PermissionAnswer>(outcome) == PermissionAnswer::Allow));
}

// The page's element fills the view.
void QtWebView::fullscreen_requested(QWebEngineFullScreenRequest request) {
  request.accept();
  const bool on = request.toggleOn();
  page_fullscreen_ = on;
  // The application's handlers decide for the window; without one the page's full screen takes
  // the window, as in a browser.
  auto* window = view_ ? view_->window() : nullptr;
  if (fullscreen_handlers_.empty() && window) {
    window->setWindowState(on ? window->windowState() | Qt::WindowFullScreen
                              : window->windowState() & ~Qt::WindowFullScreen);
  }
  for (const auto& handler : fullscreen_handlers_) handler(on);
}

void QtWebView::process_ended(QWebEnginePage::RenderProcessTerminationStatus status, int code) {
  const auto reason = end_reason(status);
  log(LogLevel::Warn, kLogTarget,
      "web view " + config_.label + ": engine process ended (status " +
          std::to_string(static_cast<int>(status)) + ", code " + std::to_string(code) + ")");
  leave_process();
  // A process that dies must not hold back the views waiting for it.
  followers_.open();
  if (!config_.on_process_ended) return;
  // Handled from the event loop, once the engine is done with the process: the handler may load
  // a page (a new process) or close the view's window. The engine reports the death before it has
  // let go of the dead process's connections, and main frame scripts set until then never reach
  // the next process: the start screen would come back without them.
  QTimer::singleShot(kAfterProcessEnd, page_.data(), [weak = weak_from_this(), reason] {
    auto alive = weak.lock();
    if (alive && alive->config_.on_process_ended) alive->config_.on_process_ended(*alive, reason);
  });
}

void QtWebView::document_changed() {
  navigation_.page_committed();
  for (const auto& held : std::exchange(page_notifications_, {})) {
    if (const auto notification = held.lock()) notification->close();
  }
}

void QtWebView::present_page_notification(std::shared_ptr<QtPageNotification> notification) {
  std::erase_if(page_notifications_, [](const auto& held) { return held.expired(); });
  page_notifications_.push_back(notification);
  notification_handler_(std::move(notification));
}

}  // namespace shell::qt
