// A web view's input: the user's presses and keys (the gestures they give), the browser keys and
// Ctrl with the wheel (taken before the page sees them), and the context menu.
#include <QAction>
#include <QContextMenuEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QWebEngineContextMenuRequest>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <utility>

#include "qt_webview.h"
#include "shell/core/context_menu_policy.h"
#include "shell/core/zoom.h"

namespace shell::qt {
namespace {

// Watches the widgets the engine puts inside its view: the one that takes the page's input is
// made with the page's first frame and made again when the page changes process.
class InputFilter final : public QObject {
 public:
  InputFilter(QWidget* view, std::function<bool(QEvent*)> filter)
      : QObject(view), view_(view), filter_(std::move(filter)) {
    view->installEventFilter(this);
    for (auto* child : view->findChildren<QWidget*>()) child->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != view_) return filter_(event);
    if (event->type() == QEvent::ChildAdded) {
      auto* child = static_cast<QChildEvent*>(event)->child();
      if (child->isWidgetType()) child->installEventFilter(this);
    }
    return false;
  }

 private:
  QObject* view_;
  std::function<bool(QEvent*)> filter_;
};

KeyModifiers modifiers_of(Qt::KeyboardModifiers modifiers) {
  return {.control = modifiers.testFlag(Qt::ControlModifier),
          .shift = modifiers.testFlag(Qt::ShiftModifier),
          .other = modifiers.testAnyFlags(Qt::AltModifier | Qt::MetaModifier)};
}

BrowserKey browser_key(const QKeyEvent& event) {
  const bool keypad = event.modifiers().testFlag(Qt::KeypadModifier);
  switch (event.key()) {
    case Qt::Key_F5:
      return BrowserKey::F5;
    case Qt::Key_R:
      return BrowserKey::R;
    case Qt::Key_Plus:
      return keypad ? BrowserKey::KeypadAdd : BrowserKey::Plus;
    case Qt::Key_Equal:
      return BrowserKey::Equal;
    case Qt::Key_Minus:
      return keypad ? BrowserKey::KeypadSubtract : BrowserKey::Minus;
    case Qt::Key_0:
      return keypad ? BrowserKey::KeypadZero : BrowserKey::Zero;
    default:
      return BrowserKey::Other;
  }
}

// The engine's own menu entries and what kind each is; any other entry of its menu is Other.
struct KnownEntry {
  QWebEnginePage::WebAction action;
  MenuEntryKind kind;
};
constexpr std::array kKnownEntries{
    KnownEntry{QWebEnginePage::Cut, MenuEntryKind::Editing},
    KnownEntry{QWebEnginePage::Copy, MenuEntryKind::Editing},
    KnownEntry{QWebEnginePage::Paste, MenuEntryKind::Editing},
    KnownEntry{QWebEnginePage::PasteAndMatchStyle, MenuEntryKind::Editing},
    KnownEntry{QWebEnginePage::Undo, MenuEntryKind::Editing},
    KnownEntry{QWebEnginePage::Redo, MenuEntryKind::Editing},
    KnownEntry{QWebEnginePage::SelectAll, MenuEntryKind::Editing},
    KnownEntry{QWebEnginePage::Unselect, MenuEntryKind::Editing},
    KnownEntry{QWebEnginePage::CopyLinkToClipboard, MenuEntryKind::Copying},
    KnownEntry{QWebEnginePage::CopyImageToClipboard, MenuEntryKind::Copying},
    KnownEntry{QWebEnginePage::CopyImageUrlToClipboard, MenuEntryKind::Copying},
    KnownEntry{QWebEnginePage::CopyMediaUrlToClipboard, MenuEntryKind::Copying},
    KnownEntry{QWebEnginePage::ToggleMediaControls, MenuEntryKind::Media},
    KnownEntry{QWebEnginePage::ToggleMediaLoop, MenuEntryKind::Media},
    KnownEntry{QWebEnginePage::ToggleMediaPlayPause, MenuEntryKind::Media},
    KnownEntry{QWebEnginePage::ToggleMediaMute, MenuEntryKind::Media},
    KnownEntry{QWebEnginePage::InspectElement, MenuEntryKind::Inspector},
};

MenuEntryKind entry_kind(QWebEnginePage& page, const QWebEngineContextMenuRequest& request,
                         const QAction& entry) {
  if (entry.isSeparator()) return MenuEntryKind::Separator;
  for (const auto& known : kKnownEntries) {
    if (page.action(known.action) == &entry) return known.kind;
  }
  // The engine's guesses for a misspelt word are entries of the menu's own, named by the guess.
  if (!request.misspelledWord().isEmpty() &&
      request.spellCheckerSuggestions().contains(entry.text())) {
    return MenuEntryKind::Spelling;
  }
  return MenuEntryKind::Other;
}

// Leaves the entries the policy keeps.
void keep_user_entries(QMenu& menu, QWebEnginePage& page,
                       const QWebEngineContextMenuRequest& request, bool developer_tools) {
  const auto entries = menu.actions();
  std::vector<MenuEntryKind> kinds;
  for (const auto* entry : entries) kinds.push_back(entry_kind(page, request, *entry));
  const auto kept = kept_menu_entries(kinds, developer_tools);
  for (qsizetype i = 0; i < entries.size(); ++i) {
    if (!kept[static_cast<std::size_t>(i)]) menu.removeAction(entries[i]);
  }
}

}  // namespace

void QtWebView::connect_input() {
  new InputFilter(view_, [this](QEvent* event) { return filter_input(event); });
  // The menu is the view's, built from the engine's own for what was clicked.
  view_->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(view_.data(), &QWidget::customContextMenuRequested, view_.data(),
                   [this](const QPoint& position) { show_context_menu(position); });
}

// True when the event goes no further: the page never sees the browser keys or a zooming wheel.
bool QtWebView::filter_input(QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TouchBegin:
      navigation_.gestures().input();
      last_input_ = std::chrono::steady_clock::now();
      return false;
    case QEvent::KeyPress: {
      auto* key = static_cast<QKeyEvent*>(event);
      navigation_.gestures().input();
      last_input_ = std::chrono::steady_clock::now();
      const auto action = browser_key_action(browser_key(*key), modifiers_of(key->modifiers()),
                                             config_.reload_keys, config_.user_zoom);
      if (!action) return false;
      if (!key->isAutoRepeat()) keys_taken_.push_back(static_cast<int>(key->nativeScanCode()));
      run(*action);
      return true;
    }
    case QEvent::KeyRelease: {
      const auto code = static_cast<int>(static_cast<QKeyEvent*>(event)->nativeScanCode());
      const auto taken = std::ranges::find(keys_taken_, code);
      if (taken == keys_taken_.end()) return false;
      if (!static_cast<QKeyEvent*>(event)->isAutoRepeat()) keys_taken_.erase(taken);
      return true;
    }
    case QEvent::Wheel: {
      auto* wheel = static_cast<QWheelEvent*>(event);
      if (!wheel_zooms(modifiers_of(wheel->modifiers()), config_.user_zoom)) return false;
      // A wheel's notch is 120 eighths of a degree; a touchpad's scrolling comes in parts of it.
      if (const int direction = zoom_scroll_.scrolled(-wheel->angleDelta().y() / 120.0)) {
        zoom_by(direction);
      }
      return true;
    }
    default:
      return false;
  }
}

void QtWebView::run(BrowserAction action) {
  if (!page_) return;
  switch (action) {
    case BrowserAction::Reload:
      page_->triggerAction(QWebEnginePage::Reload);
      break;
    case BrowserAction::ReloadBypassingCache:
      page_->triggerAction(QWebEnginePage::ReloadAndBypassCache);
      break;
    case BrowserAction::ZoomIn:
      zoom_by(1);
      break;
    case BrowserAction::ZoomOut:
      zoom_by(-1);
      break;
    case BrowserAction::ResetZoom:
      page_->setZoomFactor(1.0);
      break;
  }
}

void QtWebView::zoom_by(int direction) {
  if (page_) page_->setZoomFactor(next_zoom_step(page_->zoomFactor(), direction));
}

void QtWebView::show_context_menu(const QPoint& position) {
  const auto& wanted = config_.context_menu;
  auto* request = view_ ? view_->lastContextMenuRequest() : nullptr;
  if (!wanted.enabled || !request || !page_) return;
  // The engine inspects an element in the page it is given for its tools, which must exist
  // before the menu's entry runs.
  if (config_.developer_tools) prepare_developer_tools();
  auto* menu = view_->createStandardContextMenu();
  menu->setAttribute(Qt::WA_DeleteOnClose);
  keep_user_entries(*menu, *page_, *request, config_.developer_tools);
  // The engine would open the link in a window of its own; the application decides instead.
  const QUrl link = request->linkUrl();
  if (link.isValid() && wanted.on_open_link && !wanted.open_link_label.empty()) {
    auto* first = menu->actions().isEmpty() ? nullptr : menu->actions().front();
    auto* open = new QAction(QString::fromStdString(wanted.open_link_label), menu);
    QObject::connect(open, &QAction::triggered, menu,
                     [weak = weak_from_this(), url = link.toString(QUrl::FullyEncoded)] {
                       const auto view = weak.lock();
                       if (view && view->config_.context_menu.on_open_link) {
                         view->config_.context_menu.on_open_link(*view, url.toStdString());
                       }
                     });
    menu->insertAction(first, open);
    if (first) menu->insertSeparator(first);
  }
  if (menu->actions().isEmpty()) {
    delete menu;
    return;
  }
  menu->popup(view_->mapToGlobal(position));
}

// The tools' own window, in the view's profile; it shows when the engine inspects something.
void QtWebView::prepare_developer_tools() {
  if (developer_tools_ || !page_) return;
  developer_tools_ = new QWebEngineView();
  auto* tools = developer_tools_.data();
  tools->setPage(new QWebEnginePage(page_->profile(), tools));
  tools->resize(900, 600);
  QObject::connect(tools, &QWebEngineView::titleChanged, tools, &QWidget::setWindowTitle);
  QObject::connect(page_->action(QWebEnginePage::InspectElement), &QAction::triggered, tools,
                   [tools] {
                     tools->show();
                     tools->raise();
                   });
  page_->setDevToolsPage(tools->page());
}

}  // namespace shell::qt
