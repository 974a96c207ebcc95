/*
 * Runs one web view on top of Qt WebEngine: it makes the engine's page, follows its loads, and
 * carries out the application's calls. A view may be created before its engine page exists,
 * because it can wait for a leading view; until then, settings such as place, address and user
 * agent are stored in members, and make_engine_view() applies them. Page signals feed a small
 * state machine that reports each new document once, then the end of its load. The public calls go
 * through call_on_main, so the members are touched on the main thread.
 */
#include "qt_webview.h"
#include <QApplication>

#include <QTimer>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWindow>
#include <cmath>
#include <sstream>

#include "qt_channel.h"
#include "qt_context.h"
#include "shell/api/asset_origin.h"
#include "shell/api/log.h"
#include "shell/core/held_request.h"
#include "shell/core/timeline.h"
#include "shell/linux/main_thread.h"

namespace shell::qt {
namespace {

using gtk::call_on_main;

constexpr std::string_view kLogTarget = "shell";
// Names the application's main-frame scripts among the page's, so they can be replaced.
const QString kScriptPrefix = QStringLiteral("shell-main-frame-");

QColor to_qcolor(Color color) {
  return QColor(color.r, color.g, color.b, color.a);
}

const char* load_status_name(QWebEngineLoadingInfo::LoadStatus status) {
  switch (status) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
      return "started";
    case QWebEngineLoadingInfo::LoadStoppedStatus:
      return "stopped";
    case QWebEngineLoadingInfo::LoadSucceededStatus:
      return "finished";
    case QWebEngineLoadingInfo::LoadFailedStatus:
      return "failed";
  }
  // Reached only for a value outside the enumeration; the switch has no default, so compilers can
  // warn about an unhandled status.
  return "changed";
}

// "scheme://host[:port]" of a URL: enough to follow a load without logging which page it was.
std::string loggable_origin(const QUrl& url) {
  // User info is removed as well, which keeps a name or password written in the address out of the
  // log.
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
  delete developer_tools_.data();
  delete view_.data();
}

Result<std::shared_ptr<QtWebView>> QtWebView::create(WebViewConfig config, std::string window_label,
                                                     QtContext& context, QWidget* host) {
  // The leader is taken out of the config, so this view does not keep it alive after create()
  // returns. A leader that is null or of another kind gives null here, and the view is made at
  // once.
  auto leader = std::dynamic_pointer_cast<QtWebView>(std::exchange(config.start_after, {}));
  auto self = std::make_shared<QtWebView>(Passkey{}, std::move(config), std::move(window_label),
                                          context, host);
  // The callback holds the view weakly: a view dropped while it waits is simply not made. By the
  // time it runs create() has returned, so a failure can only be logged.
  const auto start = [weak = self->weak_from_this()] {
    auto waiting = weak.lock();
    if (!waiting) return;
    if (auto made = waiting->make_engine_view(); !made) {
      log(LogLevel::Error, kLogTarget,
          "web view " + waiting->config_.label + " not made: " + made.error().message);
    }
  };
  // When wait() returns false the start was not held back, and the view is made below, where an
  // error still reaches the caller.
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
  context_.set_engine_args(config_.browser_args);
  page_ = new QtWebPage(context_.profile(), view_);
  page_->setBackgroundColor(to_qcolor(config_.background));
  // The channel, scripts and settings go in before the load at the end: scripts injected at
  // document creation would miss a document that already exists.
  if (auto* router = context_.router()) install_channel(*this, *page_, *router);
  add_main_frame_scripts();
  apply_settings();
  view_->setPage(page_);
  // Set while the view was still waiting, when set_user_agent() only stored it.
  if (user_agent_) context_.profile()->setHttpUserAgent(QString::fromStdString(*user_agent_));
  connect_signals();
  connect_policy();
  connect_input();
  // Bounds given before the widget existed were kept in placement_ by place().
  if (placement_) view_->setGeometry(*placement_);
  view_->setVisible(visible_);
  // An empty address loads nothing; the page stays blank until navigate().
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
  // toList() returns a copy, so removing from the collection does not disturb the loop. Only names
  // with the prefix go, which leaves other scripts of the page in place.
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
    // Subframes are left out, so embedded documents do not get the application's scripts.
    script.setRunsOnSubFrames(false);
    scripts.insert(script);
  }
}

void QtWebView::connect_signals() {
  auto* page = page_.data();
  // The first address change of a load is the main frame's new document; a load that keeps its
  // address (a reload) commits at the latest when it finishes.
  auto committed = std::make_shared<bool>(true);
  // Runs once per load, whichever signal comes first. A normal load goes: started sets the flag
  // false, urlChanged commits and sets it true, and the commit at success does nothing. In a
  // reload the address stays the same, so the commit at success is the one that counts. The flag
  // starts true, so an address change before any load is not taken for a new document.
  const auto commit = [this, committed](const QUrl& url) {
    if (*committed) return;
    *committed = true;
    const auto address = url.toString(QUrl::FullyEncoded).toStdString();
    // The view's own state and the waiting views are dealt with before the application's callback,
    // which may call back into this view.
    document_changed();
    followers_.page_committed(address);
    note_time("web view " + config_.label + ": load committed " + loggable_origin(url));
    if (config_.on_page_load_committed) config_.on_page_load_committed(*this, address);
  };
  // The page is the context object, so the connection ends with it. History is reported even when
  // nothing commits, since an address can change within the same document.
  QObject::connect(page, &QWebEnginePage::urlChanged, page, [this, commit](const QUrl& url) {
    commit(url);
    history_changed();
  });
  QObject::connect(page, &QWebEnginePage::loadingChanged, page,
                   [this, committed, commit](const QWebEngineLoadingInfo& info) {
                     loading_changed(info, *committed, commit);
                   });
  // The engine names the page's process once it runs; a new one after the last one ended.
  const auto note_process = [this] {
    const qint64 pid = page_->renderProcessPid();
    // Zero means no process is running. Both signals below lead here, so a process already noted
    // is skipped.
    if (pid == 0 || pid == process_id_) return;
    process_id_ = pid;
    note_time("web process starting");
  };
  QObject::connect(page, &QWebEnginePage::renderProcessPidChanged, page, note_process);
  QObject::connect(page, &QWebEnginePage::loadProgress, page, note_process);
}

void QtWebView::window_covered(bool covered) {
  if (!config_.hidden_while_covered || covered == covered_) return;
  covered_ = covered;
  // visible_ keeps what the application asked for, apart from covering: a view hidden by hide()
  // stays hidden when its window is uncovered.
  if (view_) view_->setVisible(visible_ && !covered_);
  log(LogLevel::Debug, kLogTarget,
      "web view " + config_.label +
          (covered ? ": hidden while its window is covered" : ": shown with its window"));
}

void QtWebView::leave_page_fullscreen() {
  if (page_ && page_fullscreen_) page_->triggerAction(QWebEnginePage::ExitFullScreen);
}

// A load the engine stopped before it showed anything (one the navigation policy refused, or
// one another replaced) leaves the document as it was; a failed one shows the engine's error
// page, a document of its own.
void QtWebView::loading_changed(const QWebEngineLoadingInfo& info, bool& committed,
                                const std::function<void(const QUrl&)>& commit) {
  using Status = QWebEngineLoadingInfo::LoadStatus;
  note_time("web view " + config_.label + ": load " + load_status_name(info.status()) + " " +
            loggable_origin(info.url()) +
            (info.status() == QWebEngineLoadingInfo::LoadFailedStatus
                 ? " (error " + std::to_string(info.errorCode()) + ")"
                 : ""));
  switch (info.status()) {
    case Status::LoadStartedStatus:
      // Opens the way for one commit; the branches below that set it to true close it again
      // without reporting a document.
      committed = false;
      followers_.load_started();
      arm_start_limit();
      return;
    case Status::LoadStoppedStatus:
      // Without this, a later address change inside the old document would be reported as a new
      // one.
      committed = true;
      return;
    case Status::LoadFailedStatus:
      if (!info.isErrorPage()) {
        committed = true;
        return;
      }
      break;
    case Status::LoadSucceededStatus:
      break;
  }
  // Reached on success and for an error page. It commits only if urlChanged has not done so, which
  // keeps the order of committed before finished.
  commit(page_->url());
  history_changed();
  if (config_.on_page_load_finished) {
    config_.on_page_load_finished(*this, page_->url().toString(QUrl::FullyEncoded).toStdString());
  }
}

void QtWebView::arm_start_limit() {
  if (!followers_.limit_due()) return;
  // The page is the timer's context, so the timer is dropped with it, and the weak pointer covers
  // the view itself. When the limit passes, the followers start even if this page has not
  // committed.
  QTimer::singleShot(WebViewConfig::kStartAfterLimit, page_.data(), [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->followers_.open();
  });
}

namespace {

bool is_asset_page(const QUrl& url) {
  return url.scheme() == QLatin1String(kAssetScheme.data(), kAssetScheme.size()) &&
         url.host() == QLatin1String(kAssetHost.data(), kAssetHost.size());
}

}  // namespace

// A view's first page, one of the app's own (the start screen), hands over to the network page
// it stands in for with location.replace(), which leaves no way back to it. Chromium keeps the
// replaced entry when the navigation leaves a custom scheme for the network, and "Atrás" would
// then lead from the site back to the start screen: the entry is forgotten here instead.
void QtWebView::forget_handed_over_first_page() {
  auto* history = page_ ? page_->history() : nullptr;
  // Exactly two entries with the second one current: the only state in which the first page has
  // just been left. With a longer history, clearing would also lose real pages.
  if (!history || history->count() != 2 || history->currentItemIndex() != 1) return;
  if (is_asset_page(history->backItem().url()) && !is_asset_page(history->currentItem().url())) {
    history->clear();
  }
}

void QtWebView::history_changed() {
  // Trimmed before the handlers run, so one that asks can_go_back() gets the answer without the
  // start page.
  forget_handed_over_first_page();
  for (const auto& handler : history_handlers_) handler(*this);
}

void QtWebView::place(LogicalRect bounds) {
  // Each value is rounded to the nearest whole unit on its own: x 10.5 becomes 11 and width 99.4
  // becomes 99. The result is kept even without a widget, for make_engine_view() to apply.
  placement_ = QRect(
      static_cast<int>(std::lround(bounds.x)), static_cast<int>(std::lround(bounds.y)),
      static_cast<int>(std::lround(bounds.width)), static_cast<int>(std::lround(bounds.height)));
  if (view_) view_->setGeometry(*placement_);
}

Result<nlohmann::ordered_json> QtWebView::start_window_move() {
  // startSystemMove() belongs to the native window, and windowHandle() is null until the top-level
  // widget has one.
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
  return call_on_main([&]() -> Status {
    visible_ = true;
    // A covered view stays hidden for now; window_covered() shows it later from visible_.
    if (view_) view_->setVisible(!covered_);
    return {};
  });
}

Status QtWebView::hide() {
  return call_on_main([&]() -> Status {
    visible_ = false;
    if (view_) view_->hide();
    return {};
  });
}

Status QtWebView::set_focus() {
  return call_on_main([&]() -> Status {
    if (!view_) return make_error("the web view is not made yet");
    view_->setFocus(Qt::OtherFocusReason);
    return {};
  });
}

Result<bool> QtWebView::has_focus() {
  return call_on_main([&]() -> Result<bool> {
    if (!view_) return false;
    auto* focused = QApplication::focusWidget();
    // The engine puts the keyboard focus on a child widget of the view, so comparing with view_
    // alone would miss it.
    return focused && (focused == view_ || view_->isAncestorOf(focused));
  });
}

Status QtWebView::set_bounds(PhysicalRect bounds) {
  return call_on_main([&]() -> Status {
    // Physical pixels are divided by the window's scale: at 1.5, a width of 300 becomes 200
    // logical units. Without a host the scale is taken as 1.
    const double scale = host_ ? host_->devicePixelRatioF() : 1.0;
    place(LogicalRect{bounds.x / scale, bounds.y / scale, bounds.width / scale,
                      bounds.height / scale});
    return {};
  });
}

Status QtWebView::navigate(const std::string& url) {
  return call_on_main([&]() -> Status {
    const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
    // Strict parsing rejects malformed input instead of repairing it, and a relative address has
    // no base to resolve against here. Both are refused before config_.url changes.
    if (!address.isValid() || address.isRelative()) return make_error("not an absolute URL");
    // Stored even when no page exists yet: make_engine_view() loads it later, and url() returns it
    // meanwhile.
    config_.url = url;
    if (page_) page_->load(address);
    return {};
  });
}

Status QtWebView::reload() {
  return call_on_main([&]() -> Status {
    if (!page_) return make_error("the web view is not made yet");
    page_->triggerAction(QWebEnginePage::Reload);
    return {};
  });
}

Status QtWebView::evaluate_script(const std::string& script) {
  return call_on_main([&]() -> Status {
    if (!page_) return make_error("the web view is not made yet");
    // Runs asynchronously and its result is dropped: success here means only that the script was
    // handed to the engine.
    page_->runJavaScript(QString::fromStdString(script), QWebEngineScript::MainWorld);
    return {};
  });
}

Result<std::string> QtWebView::url() {
  return call_on_main([&]() -> Result<std::string> {
    if (!page_) return config_.url;
    return page_->url().toString(QUrl::FullyEncoded).toStdString();
  });
}

Status QtWebView::set_main_frame_scripts(std::vector<std::string> scripts) {
  return call_on_main([&]() -> Status {
    config_.main_frame_scripts = std::move(scripts);
    // Replaces the set in the page's collection. The scripts run at document creation, so the
    // current document is unaffected and the next one gets them.
    if (page_) add_main_frame_scripts();
    return {};
  });
}

Result<bool> QtWebView::can_go_back() {
  // False before the page is made, as with can_go_forward().
  return call_on_main([&]() -> Result<bool> { return page_ && page_->history()->canGoBack(); });
}

Result<bool> QtWebView::can_go_forward() {
  return call_on_main([&]() -> Result<bool> { return page_ && page_->history()->canGoForward(); });
}

Status QtWebView::go_back() {
  return call_on_main([&]() -> Status {
    // Without a page this does nothing and still reports success, unlike reload().
    if (page_) page_->triggerAction(QWebEnginePage::Back);
    return {};
  });
}

Status QtWebView::go_forward() {
  return call_on_main([&]() -> Status {
    if (page_) page_->triggerAction(QWebEnginePage::Forward);
    return {};
  });
}

Result<std::string> QtWebView::user_agent() {
  return call_on_main([&]() -> Result<std::string> {
    // Gives this view's own setting first, which can differ from the profile's if another view has
    // set one since.
    if (user_agent_) return *user_agent_;
    return context_.profile()->httpUserAgent().toStdString();
  });
}

// The engine keeps one user agent for the whole profile, which every view shares.
Status QtWebView::set_user_agent(const std::string& user_agent) {
  return call_on_main([&]() -> Status {
    user_agent_ = user_agent;
    // The last view to set it wins for all. Before the page is made the value is only stored, so a
    // waiting view does not change the others yet.
    if (page_) context_.profile()->setHttpUserAgent(QString::fromStdString(user_agent));
    return {};
  });
}

Status QtWebView::on_history_changed(std::function<void(WebView&)> handler) {
  return call_on_main([&]() -> Status {
    history_handlers_.push_back(std::move(handler));
    return {};
  });
}

Status QtWebView::on_fullscreen_changed(std::function<void(bool)> handler) {
  return call_on_main([&]() -> Status {
    fullscreen_handlers_.push_back(std::move(handler));
    return {};
  });
}

Status QtWebView::on_page_notification(
    std::function<void(std::shared_ptr<PageNotification>)> handler) {
  return call_on_main([&]() -> Status {
    const bool first = !notification_handler_;
    notification_handler_ = std::move(handler);
    // Registered when the first handler arrives; replacing a handler must not add the view again.
    // The presenter holds it weakly and skips it while it has no page.
    if (first) context_.notifications().add(weak_from_this());
    return {};
  });
}

}  // namespace shell::qt
