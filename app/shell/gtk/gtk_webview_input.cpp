// A web view's input signals: the user's presses and keys (counted for the gestures they
// give), the browser keys, Ctrl with the wheel, and the context menu.
#include "gtk_webview.h"

#include <memory>
#include <string>
#include <vector>

#include "shell/core/context_menu_policy.h"
#include "shell/core/zoom.h"

namespace shell::gtk {
namespace {

// The mask drops lock keys such as Caps Lock, which would otherwise count as another modifier and
// stop a shortcut from matching. Ctrl+Shift with Caps Lock on gives control and shift true and
// other false; Ctrl+Alt sets control and other.
KeyModifiers modifiers_of(guint state) {
  const auto modifiers = state & gtk_accelerator_get_default_mod_mask();
  return {.control = (modifiers & GDK_CONTROL_MASK) != 0,
          .shift = (modifiers & GDK_SHIFT_MASK) != 0,
          .other = (modifiers & ~(GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0};
}

// GDK reports the shifted letter as a keyval of its own, so both cases of the letter map to one
// key here and Shift is read from the modifiers alone.
BrowserKey browser_key(guint keyval) {
  switch (keyval) {
    case GDK_KEY_F5:
      return BrowserKey::F5;
    case GDK_KEY_r:
    case GDK_KEY_R:
      return BrowserKey::R;
    case GDK_KEY_plus:
      return BrowserKey::Plus;
    case GDK_KEY_equal:
      return BrowserKey::Equal;
    case GDK_KEY_KP_Add:
      return BrowserKey::KeypadAdd;
    case GDK_KEY_minus:
      return BrowserKey::Minus;
    case GDK_KEY_KP_Subtract:
      return BrowserKey::KeypadSubtract;
    case GDK_KEY_0:
      return BrowserKey::Zero;
    case GDK_KEY_KP_0:
      return BrowserKey::KeypadZero;
    default:
      return BrowserKey::Other;
  }
}

MenuEntryKind entry_kind(WebKitContextMenuItem* item) {
  // Separators are sorted out first because they carry no stock action to switch on.
  if (webkit_context_menu_item_is_separator(item)) return MenuEntryKind::Separator;
  switch (webkit_context_menu_item_get_stock_action(item)) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
      return MenuEntryKind::Editing;
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
      return MenuEntryKind::Spelling;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD:
      return MenuEntryKind::Copying;
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE:
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS:
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP:
    case WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN:
      return MenuEntryKind::Media;
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return MenuEntryKind::Inspector;
    // Entries the application adds itself land here too, as do the engine's link and navigation
    // entries.
    default:
      return MenuEntryKind::Other;
  }
}

// Leaves the entries the policy keeps.
void keep_user_entries(WebKitContextMenu* menu, bool developer_tools) {
  // The entries are collected before any is removed, because a removal changes the list that the
  // loop walks. Both vectors share one index, which the removal loop relies on to match each
  // verdict to its entry.
  std::vector<WebKitContextMenuItem*> items;
  std::vector<MenuEntryKind> kinds;
  for (GList* link = webkit_context_menu_get_items(menu); link; link = link->next) {
    items.push_back(WEBKIT_CONTEXT_MENU_ITEM(link->data));
    kinds.push_back(entry_kind(items.back()));
  }
  const auto kept = kept_menu_entries(kinds, developer_tools);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!kept[i]) webkit_context_menu_remove(menu, items[i]);
  }
}

// The link a context menu entry hands to the application, and the view it came from.
struct MenuLink {
  // Weak, so that an entry of a menu still open does not keep a closed view alive.
  std::weak_ptr<GtkShellWebView> view;
  // A copy, since the engine's string belongs to the hit test result and may be gone when the user
  // picks the entry.
  std::string uri;
};

}  // namespace

// The engine view must exist by now. GTK calls handlers in the order they are connected and stops
// at the first that returns TRUE, so on_input has to come before on_browser_key: a key press is
// then counted as input even when it turns out to be a browser key.
void GtkShellWebView::connect_input_signals() {
  auto* view = view_.get();
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_input), this);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_button_release), this);
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_input), this);
  g_signal_connect(view, "touch-event", G_CALLBACK(on_input), this);
  // Ahead of the engine's own handlers, which hand the event to the page first.
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_browser_key), this);
  g_signal_connect(view, "scroll-event", G_CALLBACK(on_scroll), this);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), this);
}

gboolean GtkShellWebView::on_input(GtkWidget*, GdkEvent* event, gpointer data) {
  auto* self = static_cast<GtkShellWebView*>(data);
  self->navigation_.gestures().input();
  // GTK owns the event only for the length of the signal, hence the copy. The second press of a
  // double click also arrives as a plain press, and replaces the copy held so far; the extra
  // double-click event has another type and is not kept.
  if (event->type == GDK_BUTTON_PRESS) self->held_press_.reset(gdk_event_copy(event));
  // Input is only observed here; FALSE passes it on to the later handlers and the page.
  return FALSE;
}

gboolean GtkShellWebView::on_button_release(GtkWidget*, GdkEvent*, gpointer data) {
  // From here on take_held_button_press gives null until the next press, so a window move cannot
  // start from a button already let go.
  static_cast<GtkShellWebView*>(data)->held_press_.reset();
  return FALSE;
}

gboolean GtkShellWebView::on_browser_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<GtkShellWebView*>(data);
  const auto action = browser_key_action(browser_key(event->keyval), modifiers_of(event->state),
                                         self->config_.reload_keys, self->config_.user_zoom);
  // Keys without an action, including those the configuration turns off, go on to the page.
  if (!action) return FALSE;
  self->run(*action);
  return TRUE;
}

void GtkShellWebView::run(BrowserAction action) {
  switch (action) {
    case BrowserAction::Reload:
      webkit_web_view_reload(view_.get());
      break;
    case BrowserAction::ReloadBypassingCache:
      webkit_web_view_reload_bypass_cache(view_.get());
      break;
    case BrowserAction::ZoomIn:
      zoom_by(1);
      break;
    case BrowserAction::ZoomOut:
      zoom_by(-1);
      break;
    case BrowserAction::ResetZoom:
      // A level of 1.0 is the page's natural size.
      webkit_web_view_set_zoom_level(view_.get(), 1.0);
      break;
  }
}

gboolean GtkShellWebView::on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
  auto* self = static_cast<GtkShellWebView*>(data);
  // Without the zoom gesture the event stays unhandled and the page scrolls as usual.
  if (!wheel_zooms(modifiers_of(event->state), self->config_.user_zoom)) return FALSE;
  switch (event->direction) {
    case GDK_SCROLL_UP:
      self->zoom_by(1);
      break;
    case GDK_SCROLL_DOWN:
      self->zoom_by(-1);
      break;
    case GDK_SCROLL_SMOOTH:
      // Smooth scrolling comes in small deltas, which zoom_scroll_ gathers across events; zero
      // means that they do not yet amount to a step.
      if (const int direction = self->zoom_scroll_.scrolled(event->delta_y)) {
        self->zoom_by(direction);
      }
      break;
    default:
      break;
  }
  // The event is consumed even when no step was taken, or the scroll was sideways, so the page
  // does not scroll during a zoom gesture.
  return TRUE;
}

void GtkShellWebView::zoom_by(int direction) {
  // The step starts from the engine's current level, so no copy of the level has to be kept in
  // sync here.
  webkit_web_view_set_zoom_level(
      view_.get(), next_zoom_step(webkit_web_view_get_zoom_level(view_.get()), direction));
}

gboolean GtkShellWebView::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                          WebKitHitTestResult* hit, gpointer data) {
  auto* self = static_cast<GtkShellWebView*>(data);
  const auto& wanted = self->config_.context_menu;
  // For this signal TRUE means that no menu is shown.
  if (!wanted.enabled) return TRUE;
  // Filtering comes before the application's own entry is added, so the policy never judges that
  // entry.
  keep_user_entries(menu, self->config_.developer_tools);
  const char* link = webkit_hit_test_result_context_is_link(hit)
                         ? webkit_hit_test_result_get_link_uri(hit)
                         : nullptr;
  if (link && wanted.on_open_link && !wanted.open_link_label.empty()) {
    self->add_open_link_entry(menu, link);
  }
  // A menu left with no entries is suppressed instead of popping up empty.
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

// The engine would open the link in a window of its own; the application decides instead.
void GtkShellWebView::add_open_link_entry(WebKitContextMenu* menu, const char* uri) {
  auto action = adopt(g_simple_action_new("open-link", nullptr));
  // weak_from_this yields a usable pointer only while a shared_ptr owns the view.
  auto link = std::make_unique<MenuLink>(MenuLink{weak_from_this(), uri});
  // The signal connection takes over the link data, and the destroy callback frees it once the
  // connection goes away, whether or not the entry was ever chosen.
  g_signal_connect_data(
      action.get(), "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
        const auto* chosen = static_cast<const MenuLink*>(data);
        // The lock gives null if the view has gone, and the choice is then ignored. Otherwise it
        // keeps the view alive while the application's handler runs, even if that handler closes
        // it.
        const auto view = chosen->view.lock();
        if (view && view->config_.context_menu.on_open_link) {
          view->config_.context_menu.on_open_link(*view, chosen->uri);
        }
      }),
      link.release(),
      +[](gpointer data, GClosure*) { std::unique_ptr<MenuLink>(static_cast<MenuLink*>(data)); },
      GConnectFlags{});
  // Counted before the insertion, which would make the answer always true. With two entries left,
  // the menu becomes link, separator, then those two; with none, it holds the link alone and no
  // stray separator.
  const bool others = webkit_context_menu_get_n_items(menu) > 0;
  webkit_context_menu_insert(
      menu,
      webkit_context_menu_item_new_from_gaction(
          G_ACTION(action.get()), config_.context_menu.open_link_label.c_str(), nullptr),
      0);
  if (others) webkit_context_menu_insert(menu, webkit_context_menu_item_new_separator(), 1);
}

}  // namespace shell::gtk
