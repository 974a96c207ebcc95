#include "qt_webview.h"
#include <QApplication>

#include <QTimer>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineHistory>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWindow>
#include <cmath>
#include <sstream>

#include "qt_channel.h"
#include "qt_context.h"
#include "shell/api/log.h"
#include "shell/core/held_request.h"
#include "shell/core/timeline.h"

namespace shell::qt {
namespace {

constexpr std::string_view kLogTarget = "shell";
// Names the application's main-frame scripts among the page's, so they can be replaced.
const QString kScriptPrefix = QStringLiteral("shell-main-frame-");

QColor to_qcolor(Color color) {
  return QColor(color.r, color.g, color.b, color.a);
}

ProcessEndReason end_reason(QWebEnginePage::RenderProcessTerminationStatus status) {
  switch (status) {
    case QWebEnginePage::CrashedTerminationStatus:
    case QWebEnginePage::AbnormalTerminationStatus:
      return ProcessEndReason::Crashed;
    case QWebEnginePage::KilledTerminationStatus:
      return ProcessEndReason::EndedByTheApp;
    case QWebEnginePage::NormalTerminationStatus:
      break;
  }
  return ProcessEndReason::Unknown;
}

// "scheme://host[:port]" of a URL: enough to follow a load without logging which page it was.
std::string loggable_origin(const QUrl& url) {
  return url
      .adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
      .toString(QUrl::FullyEncoded)
      .toStdString();
}

}  // namespace

QtWebView::QtWebView(Passkey, WebViewConfig config, std::string window_label, QtContext& context,
                     QWidget* host)
    : config_(std::move(config)),
      window_label_(std::move(window_label)),
      context_(context),
      host_(host),
      navigation_(config_, gtk::held::kMaxHeld) {}

QtWebView::~QtWebView() {
  // The engine view goes with this object, not later with the window: its page points here.
  if (page_) page_->disconnect();
  delete view_.data();
}

Result<std::shared_ptr<QtWebView>> QtWebView::create(WebViewConfig config, std::string window_label,
                                                     QtContext& context, QWidget* host) {
  auto leader = std::dynamic_pointer_cast<QtWebView>(std::exchange(config.start_after, {}));
  auto self = std::make_shared<QtWebView>(Passkey{}, std::move(config), std::move(window_label),
                                          context, host);
  const auto start = [weak = self->weak_from_this()] {
    auto waiting = weak.lock();
    if (!waiting) return;
    if (auto made = waiting->make_engine_view(); !made) {
      log(LogLevel::Error, kLogTarget,
          "web view " + waiting->config_.label + " not made: " + made.error().message);
    }
  };
  if (leader && leader->followers_.wait(start)) {
    leader->arm_start_limit();
    return self;
  }
  if (auto made = self->make_engine_view(); !made) return made.error();
  return self;
}

// Making the engine's page starts its engine process (or, related to another view, joins that
// one's), so a view that waits for another holds back its process as well as its load.
Status QtWebView::make_engine_view() {
  if (!host_) return make_error("the window is gone");
  view_ = new QWebEngineView(host_);
  page_ = new QtWebPage(context_.profile(), view_);
  page_->setBackgroundColor(to_qcolor(config_.background));
  if (auto* router = context_.router()) install_channel(*this, *page_, *router);
  add_main_frame_scripts();
  apply_settings();
  view_->setPage(page_);
  if (user_agent_) context_.profile()->setHttpUserAgent(QString::fromStdString(*user_agent_));
  connect_signals();
  connect_policy();
  if (placement_) view_->setGeometry(*placement_);
  view_->setVisible(visible_);
  if (!config_.url.empty()) page_->load(QUrl(QString::fromStdString(config_.url)));
  note_time("web view " + config_.label + " created");
  return {};
}

void QtWebView::apply_settings() {
  auto* settings = page_->settings();
  settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);
  settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
  settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, true);
  settings->setAttribute(QWebEngineSettings::WebGLEnabled,
                         config_.painting != WebViewConfig::Painting::Processor);
  std::istringstream words(config_.browser_args);
  for (std::string word; words >> word;) {
    if (word == "--autoplay-policy=no-user-gesture-required") {
      settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    }
    // Other switches are process-wide in this engine, or name another engine's features.
  }
}

void QtWebView::add_main_frame_scripts() {
  auto& scripts = page_->scripts();
  for (const auto& old : scripts.toList()) {
    if (old.name().startsWith(kScriptPrefix)) scripts.remove(old);
  }
  int index = 0;
  for (const auto& source : config_.main_frame_scripts) {
    QWebEngineScript script;
    script.setName(kScriptPrefix + QString::number(index++));
    script.setSourceCode(QString::fromStdString(source));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    scripts.insert(script);
  }
}

void QtWebView::connect_signals() {
  auto* page = page_.data();
  // The first address change of a load is the main frame's new document; a load that keeps its
  // address (a reload) commits at the latest when it finishes.
  auto committed = std::make_shared<bool>(true);
  const auto commit = [this, committed](const QUrl& url) {
    if (*committed) return;
    *committed = true;
    const auto address = url.toString(QUrl::FullyEncoded).toStdString();
    navigation_.page_committed();
    followers_.page_committed(address);
    log(LogLevel::Debug, kLogTarget,
        "web view " + config_.label + " committed " + loggable_origin(url));
    if (config_.on_page_load_committed) config_.on_page_load_committed(*this, address);
  };
  QObject::connect(page, &QWebEnginePage::loadStarted, page, [this, committed] {
    *committed = false;
    followers_.load_started();
    arm_start_limit();
  });
  QObject::connect(page, &QWebEnginePage::urlChanged, page, [this, commit](const QUrl& url) {
    commit(url);
    history_changed();
  });
  QObject::connect(page, &QWebEnginePage::loadFinished, page, [this, commit](bool ok) {
    commit(page_->url());
    history_changed();
    if (ok && config_.on_page_load_finished) {
      config_.on_page_load_finished(*this, page_->url().toString(QUrl::FullyEncoded).toStdString());
    }
  });
  QObject::connect(page, &QWebEnginePage::renderProcessTerminated, page,
                   [this](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
                     log(LogLevel::Warn, kLogTarget,
                         "web view " + config_.label + ": engine process ended (status " +
                             std::to_string(static_cast<int>(status)) + ", code " +
                             std::to_string(code) + ")");
                     followers_.open();
                     if (config_.on_process_ended)
                       config_.on_process_ended(*this, end_reason(status));
                   });
  QObject::connect(page, &QWebEnginePage::fullScreenRequested, page,
                   [this](QWebEngineFullScreenRequest request) {
                     request.accept();
                     const bool on = request.toggleOn();
                     if (auto* window = view_ ? view_->window() : nullptr) {
                       if (on) {
                         window->showFullScreen();
                       } else {
                         window->showNormal();
                       }
                     }
                     for (const auto& handler : fullscreen_handlers_) handler(on);
                   });
}

void QtWebView::arm_start_limit() {
  if (!followers_.limit_due()) return;
  QTimer::singleShot(WebViewConfig::kStartAfterLimit, page_.data(), [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->followers_.open();
  });
}

void QtWebView::history_changed() {
  for (const auto& handler : history_handlers_) handler(*this);
}

void QtWebView::place(LogicalRect bounds) {
  placement_ = QRect(
      static_cast<int>(std::lround(bounds.x)), static_cast<int>(std::lround(bounds.y)),
      static_cast<int>(std::lround(bounds.width)), static_cast<int>(std::lround(bounds.height)));
  if (view_) view_->setGeometry(*placement_);
}

Result<nlohmann::ordered_json> QtWebView::start_window_move() {
  auto* window = view_ ? view_->window()->windowHandle() : nullptr;
  if (!window) return make_error("the web view has no window");
  if (!window->startSystemMove()) return make_error("the desktop does not move the window");
  return nlohmann::ordered_json(nullptr);
}

Result<nlohmann::ordered_json> QtWebView::toggle_window_maximized() {
  auto* window = view_ ? view_->window() : nullptr;
  if (!window) return make_error("the web view has no window");
  if (window->isMaximized()) {
    window->showNormal();
  } else {
    window->showMaximized();
  }
  return nlohmann::ordered_json(nullptr);
}

Status QtWebView::show() {
  visible_ = true;
  if (view_) view_->show();
  return {};
}

Status QtWebView::hide() {
  visible_ = false;
  if (view_) view_->hide();
  return {};
}

Status QtWebView::set_focus() {
  if (!view_) return make_error("the web view is not made yet");
  view_->setFocus(Qt::OtherFocusReason);
  return {};
}

Result<bool> QtWebView::has_focus() {
  if (!view_) return false;
  auto* focused = QApplication::focusWidget();
  return focused && (focused == view_ || view_->isAncestorOf(focused));
}

Status QtWebView::set_bounds(PhysicalRect bounds) {
  const double scale = host_ ? host_->devicePixelRatioF() : 1.0;
  place(
      LogicalRect{bounds.x / scale, bounds.y / scale, bounds.width / scale, bounds.height / scale});
  return {};
}

Status QtWebView::navigate(const std::string& url) {
  const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
  if (!address.isValid() || address.isRelative()) return make_error("not an absolute URL");
  config_.url = url;
  if (page_) page_->load(address);
  return {};
}

Status QtWebView::reload() {
  if (!page_) return make_error("the web view is not made yet");
  page_->triggerAction(QWebEnginePage::Reload);
  return {};
}

Status QtWebView::evaluate_script(const std::string& script) {
  if (!page_) return make_error("the web view is not made yet");
  page_->runJavaScript(QString::fromStdString(script), QWebEngineScript::MainWorld);
  return {};
}

Result<std::string> QtWebView::url() {
  if (!page_) return config_.url;
  return page_->url().toString(QUrl::FullyEncoded).toStdString();
}

Status QtWebView::set_main_frame_scripts(std::vector<std::string> scripts) {
  config_.main_frame_scripts = std::move(scripts);
  if (page_) add_main_frame_scripts();
  return {};
}

Result<bool> QtWebView::can_go_back() {
  return page_ && page_->history()->canGoBack();
}

Result<bool> QtWebView::can_go_forward() {
  return page_ && page_->history()->canGoForward();
}

Status QtWebView::go_back() {
  if (page_) page_->triggerAction(QWebEnginePage::Back);
  return {};
}

Status QtWebView::go_forward() {
  if (page_) page_->triggerAction(QWebEnginePage::Forward);
  return {};
}

Result<std::string> QtWebView::user_agent() {
  if (user_agent_) return *user_agent_;
  return context_.profile()->httpUserAgent().toStdString();
}

// The engine keeps one user agent for the whole profile, which every view shares.
Status QtWebView::set_user_agent(const std::string& user_agent) {
  user_agent_ = user_agent;
  if (page_) context_.profile()->setHttpUserAgent(QString::fromStdString(user_agent));
  return {};
}

Status QtWebView::on_history_changed(std::function<void(WebView&)> handler) {
  history_handlers_.push_back(std::move(handler));
  return {};
}

Status QtWebView::on_fullscreen_changed(std::function<void(bool)> handler) {
  fullscreen_handlers_.push_back(std::move(handler));
  return {};
}

Status QtWebView::on_page_notification(
    std::function<void(std::shared_ptr<PageNotification>)> handler) {
  notification_handler_ = std::move(handler);
  return {};
}

}  // namespace shell::qt
